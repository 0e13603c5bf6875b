#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_status.hpp"
#include "recordings/recording_store.hpp"

namespace quillmark {

// JSON encodings of the command results, fields in their documented order.
std::string encode_capture_status(const CaptureStatus& status);

// The unfinished recordings: [{"id":…,"startedAt":…,"seconds":…},…].
std::string encode_unfinished_recordings(const std::vector<UnfinishedRecording>& list);

// The update offer: {"version":…,"current":…}.
std::string encode_update_offer(std::string_view version, std::string_view current);

}  // namespace quillmark
