#pragma once

#include <string>

#include "capture/capture_status.hpp"

namespace quillmark {

// JSON encodings of the command results, fields in their documented order.
std::string encode_capture_status(const CaptureStatus& status);

}  // namespace quillmark
