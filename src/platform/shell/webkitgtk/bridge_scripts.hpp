#pragma once

namespace quillmark::bridge_scripts {

// The script world the bridge's relay lives in, and its message handler.
// Page scripts cannot reach either: only the relay sees the native handler,
// and the relay adds the origin of the frame it runs in to every call.
inline constexpr char kWorldName[] = "quillmark-bridge";
inline constexpr char kHandlerName[] = "quillmark";

// Runs in the page's own world of every frame: defines
// window.__QUILLMARK__.invoke(name, args) and hands calls to the relay.
extern const char kPageEntry[];

// Runs in the bridge's world of every frame: forwards calls to the native
// handler with self.origin and hands the answers back.
extern const char kRelay[];

}  // namespace quillmark::bridge_scripts
