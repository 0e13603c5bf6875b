#pragma once

// How large byte answers reach the page through the web-process extension
// (web_extension/page_bytes_extension.cpp), shared by the extension and the
// window's side. The window hands the web process a sealed memory file
// holding a copy of the bytes, and a token; the page entry trades the token
// for a Uint8Array.

#include <fcntl.h>

namespace quillmark::page_bytes {

// Window -> page: parameters (s token, s origin, t size) and one descriptor
// of a memory file that holds the `size` bytes and carries kSeals. Answered
// with an empty message of the same name once the bytes are held. The number
// is the protocol's version: a window and an extension that do not agree
// fall back to the local origin.
inline constexpr char kMessageName[] = "quillmark.page-bytes.2";
inline constexpr char kMessageFormat[] = "(sst)";

// What the copy is sealed against: nobody, the web process included, can
// change its bytes or its size, or map it for writing. The extension takes
// no descriptor without them.
inline constexpr int kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;

// The function the extension defines in the page's world of every frame and
// the page entry takes away at document start (the page's own scripts never
// see it): takeBytes(token) gives the bytes as a Uint8Array, once, to a
// frame of the origin they were sent for; null otherwise.
inline constexpr char kTakeFunction[] = "__quillmarkTakeBytes";

// Bytes nobody takes are dropped after this long.
inline constexpr unsigned kLifetimeSeconds = 120;

}  // namespace quillmark::page_bytes
