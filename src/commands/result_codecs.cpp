/*
 * Turns command results into JSON text by appending to a local string through JsonWriter, with
 * keys written in the order of the calls.
 */
#include "commands/result_codecs.hpp"

#include "common/json_writer.hpp"

namespace quillmark {

// The keys are spelled out apart from the struct's fields (`elapsed_seconds` goes out as
// `elapsedSeconds`), so renaming a field leaves the page's JSON unchanged.
std::string encode_capture_status(const CaptureStatus& status) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("recording")
      .value(status.recording)
      .key("elapsedSeconds")
      .value(status.elapsed_seconds)
      .key("mic")
      .value(status.mic)
      .key("system")
      .value(status.system)
      .key("micLevel")
      .value(status.mic_level)
      .key("systemLevel")
      .value(status.system_level)
      .end_object();
  return out;
}

std::string encode_unfinished_recordings(const std::vector<UnfinishedRecording>& list) {
  std::string out;
  JsonWriter json(out);
  json.begin_array();
  // Entries keep the list's order; an empty list skips the loop and still answers an array.
  for (const UnfinishedRecording& entry : list) {
    json.begin_object()
        .key("id")
        .value(std::string_view(entry.id))
        .key("startedAt")
        .value(entry.started_at)
        .key("seconds")
        .value(entry.seconds)
        .end_object();
  }
  json.end_array();
  return out;
}

// Both versions are written as JSON strings, without being compared here.
std::string encode_update_offer(std::string_view version, std::string_view current) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("version")
      .value(version)
      .key("current")
      .value(current)
      .end_object();
  return out;
}

}  // namespace quillmark
