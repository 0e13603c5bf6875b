#pragma once

#include <string>
#include <vector>

#include "capture/capture_status.hpp"
#include "recordings/recording_store.hpp"

namespace quillmark {

// JSON encodings of the command results, fields in their documented order.
std::string encode_capture_status(const CaptureStatus& status);

// The unfinished recordings: [{"id":…,"startedAt":…,"seconds":…},…].
std::string encode_unfinished_recordings(const std::vector<UnfinishedRecording>& list);

}  // namespace quillmark
