#include "commands/result_codecs.hpp"

#include "commands/json_writer.hpp"

namespace quillmark {

std::string encode_capture_status(const CaptureStatus& status) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("recording").value(status.recording)
      .key("elapsedSeconds").value(status.elapsed_seconds)
      .key("mic").value(status.mic)
      .key("system").value(status.system)
      .key("micLevel").value(status.mic_level)
      .key("systemLevel").value(status.system_level)
      .end_object();
  return out;
}

}  // namespace quillmark
