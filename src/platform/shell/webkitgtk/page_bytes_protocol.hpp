#pragma once

// How large byte answers reach the page through the web-process extension
// (web_extension/page_bytes_extension.cpp), shared by the extension and the
// window's side. The window hands the web process a file descriptor holding
// the bytes and a token; the page entry trades the token for a Uint8Array.

namespace quillmark::page_bytes {

// Window -> page: parameters (s token, s origin, t size) and one descriptor
// to read `size` bytes from, at offset 0. Answered with an empty message of
// the same name once the bytes are held. The number is the protocol's
// version: a window and an extension that do not agree fall back to the
// local origin.
inline constexpr char kMessageName[] = "quillmark.page-bytes.1";
inline constexpr char kMessageFormat[] = "(sst)";

// The function the extension defines in the page's world of every frame and
// the page entry takes away at document start (the page's own scripts never
// see it): takeBytes(token) gives the bytes as a Uint8Array, once, to a
// frame of the origin they were sent for; null otherwise.
inline constexpr char kTakeFunction[] = "__quillmarkTakeBytes";

// Bytes nobody takes are dropped after this long.
inline constexpr unsigned kLifetimeSeconds = 120;

}  // namespace quillmark::page_bytes
