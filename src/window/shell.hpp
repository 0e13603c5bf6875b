#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "window/link_opener.hpp"

namespace quillmark {

// One window with a web view, as the setup hook asks for it.
struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int inner_width = 0;  // logical pixels
  int inner_height = 0;
  int min_inner_width = 0;
  int min_inner_height = 0;
};

// How the shell holds a window to the rules of navigation_policy.hpp for
// `hosted_host`. It decides every navigation before its request leaves the
// window: the main frame's by judge_navigation, a frame's by frame_may_load.
// A main-frame navigation the rules send outside does not load: `leave` gets
// its address and whether a user gesture started it (and decides whether to
// open it). A new-window request counts as the main frame's navigation only
// when a user gesture in the main frame started it; anything else of it is
// dropped. Downloads follow the same line: one the main frame of the hosted
// origin started with a user gesture asks where to save it, every other is
// refused. When the hosted origin cannot be reached, the window shows the
// built-in offline page instead.
// Without a host, everything loads where it is asked to (windows outside the
// app's own, as tests and benchmarks open).
struct NavigationRules {
  std::string hosted_host;
  std::function<void(std::string_view url, bool user_gesture)> leave;
};

// The desktop web-view shell: windows, the page bridge, the event loop.
class Shell {
 public:
  virtual ~Shell() = default;

  // The system's default-handler service, as the navigation handler uses it.
  virtual LinkOpener& link_opener() = 0;

  // Opens and shows the window; the shell owns it from then on.
  virtual expected<void, std::string> create_window(const WindowSpec& spec,
                                                    NavigationRules rules) = 0;

  // Runs until the last window is closed.
  virtual expected<void, std::string> run_event_loop() = 0;
};

}  // namespace quillmark
