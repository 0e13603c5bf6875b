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

// Called with the target URL of each navigation of the window's main frame
// (first load and new-window requests included); true lets it happen.
using NavigationHandler = std::function<bool(std::string_view url)>;

// The shell sees some navigations before it can tell whether the main frame
// or one of the page's own frames makes them. For URLs this says may be frame
// content, it waits until the response shows which frame loads them, and
// asks the NavigationHandler only if it is the main frame.
using FrameContentTest = std::function<bool(std::string_view url)>;

// The desktop web-view shell: windows, the page bridge, the event loop.
class Shell {
 public:
  virtual ~Shell() = default;

  // The system's default-handler service, as the navigation handler uses it.
  virtual LinkOpener& link_opener() = 0;

  // Opens and shows the window; the shell owns it from then on.
  virtual expected<void, std::string> create_window(const WindowSpec& spec,
                                                    NavigationHandler on_navigation,
                                                    FrameContentTest may_be_frame_content) = 0;

  // Runs until the last window is closed.
  virtual expected<void, std::string> run_event_loop() = 0;
};

}  // namespace quillmark
