#pragma once

// What the window's UI process and the navigation guard in each web process
// (web_extension/navigation_guard_extension.cpp) agree on. Plain constants: both sides
// include this, nothing else of each other.
namespace quillmark::navigation_guard {

// Initialization data of every web process is one dictionary (a{sv}) shared
// by all extensions in the folder; the guard's entry, under kInitDataKey, is
// the hosted host of pages the shell has not told it about, then each known
// page's id and hosted host (empty: the page is not guarded).
inline constexpr char kInitDataKey[] = "navigation-guard";
inline constexpr char kInitDataFormat[] = "(sa{ts})";

// Guard to view, once per page and process: the guard watches this page.
inline constexpr char kReadyMessage[] = "quillmark-guard.ready";
// Guard to view: the main frame was about to leave for this address (one
// string parameter); its request went nowhere.
inline constexpr char kLeaveMessage[] = "quillmark-guard.leave";

// Where a stopped main-frame request is sent instead: the shell answers it
// with nothing, and the window stays on its page.
inline constexpr char kStoppedScheme[] = "quillmark-stopped";
inline constexpr char kStoppedUrl[] = "quillmark-stopped://localhost/";

}  // namespace quillmark::navigation_guard
