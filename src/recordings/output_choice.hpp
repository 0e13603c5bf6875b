#pragma once

// Which file a page asks a finished recording to be given as. The default
// choice is the recording's one mono WAV file, byte for byte as ever; every
// other choice is a file of its own beside it in the recording's folder.

namespace quillmark {

enum class OutputTracks {
  Mono,      // both sources mixed into one channel
  Separate,  // two channels: the microphone left, the system audio right
};

enum class OutputFormat {
  Wav,   // 16-bit PCM
  Opus,  // Ogg Opus, tuned for speech
  Flac,  // lossless
};

struct OutputChoice {
  OutputTracks tracks = OutputTracks::Mono;
  // The system audio's echo removed from the microphone before mixing.
  bool echo_cancellation = false;
  OutputFormat format = OutputFormat::Wav;

  bool is_default() const noexcept { return *this == OutputChoice{}; }
  friend bool operator==(const OutputChoice&, const OutputChoice&) = default;
};

}  // namespace quillmark
