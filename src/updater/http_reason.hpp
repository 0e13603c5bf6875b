#pragma once

#include <string>
#include <string_view>

namespace quillmark {

// The standard reason phrase of an HTTP status (RFC 9110 and the common
// registered extras), or "" for a code without one. Our own table: servers
// word them differently and HTTP/2 sends none at all.
std::string_view http_reason_phrase(long status);

// "404 Not Found"; just "599" when the code has no standard phrase.
std::string http_status_text(long status);

}  // namespace quillmark
