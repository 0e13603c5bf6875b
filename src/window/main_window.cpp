#include "window/main_window.hpp"

#include <memory>

#include "common/url.hpp"
#include "window/navigation_policy.hpp"
#include "window/opening_rate.hpp"

namespace quillmark {

expected<void, std::string> create_main_window(Shell& shell, const Settings& settings) {
  const auto url = split_url(settings.hosted_origin);
  if (!url || url->scheme != "https" || url->host.empty())
    return unexpected(std::string("app url"));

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
  auto rate = std::make_shared<OpeningRate>();
  NavigationRules rules{
      hosted_host, [&opener, &hosted_host, rate](std::string_view target, bool user_gesture) {
        // Only what the policy would open counts against the rate.
        if (judge_navigation(target, hosted_host) != NavigationVerdict::OpenOutside) return;
        if (!rate->admit(user_gesture, OpeningRate::Clock::now())) return;
        allow_navigation(target, hosted_host, opener);
      }};
  return shell.create_window(spec, std::move(rules));
}

}  // namespace quillmark
