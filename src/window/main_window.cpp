#include "window/main_window.hpp"

#include "common/url.hpp"
#include "window/navigation_policy.hpp"

namespace quillmark {

expected<void, std::string> create_main_window(Shell& shell, const Settings& settings) {
  const auto url = split_url(settings.hosted_origin);
  if (!url || url->scheme != "https" || url->host.empty()) return unexpected(std::string("app url"));

  WindowSpec spec;
  spec.label = std::string(kMainWindowLabel);
  spec.url = settings.hosted_origin;
  spec.title = settings.product_name;
  spec.inner_width = 1280;
  spec.inner_height = 800;
  spec.min_inner_width = 900;
  spec.min_inner_height = 600;
  // The handler outlives this call: it holds the settings (which live for
  // the whole process) and the shell's opener, never this frame.
  LinkOpener& opener = shell.link_opener();
  const std::string& hosted_host = settings.hosted_host;
  return shell.create_window(
      spec,
      [&opener, &hosted_host](std::string_view target) {
        return allow_navigation(target, hosted_host, opener);
      },
      [&hosted_host](std::string_view target) {
        return may_be_frame_content(target, hosted_host);
      });
}

}  // namespace quillmark
