/*
 * Decides the fate of each download handed to it, refusing by default. An approval recorded at the
 * response stage is consumed first; failing that, the remembered navigation for the same address
 * must show a user gesture, a main-frame activation and an address that may be saved. Allowed
 * downloads then get their destination from the save dialog.
 */
#include "platform/shell/webkitgtk/window_downloads.hpp"

#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "platform/shell/webkitgtk/save_dialog.hpp"
#include "window/navigation_policy.hpp"

namespace quillmark::webkit_window {
namespace {

// Whether a download the main frame started may be saved: the hosted
// origin's own files and blobs, and data the page made.
bool main_frame_may_save(std::string_view url, std::string_view hosted_host) {
  if (judge_navigation(url, hosted_host) == NavigationVerdict::Stay) return true;
  constexpr std::string_view kBlob = "blob:";
  if (url.size() > kBlob.size() && equals_ascii_case_blind(url.substr(0, kBlob.size()), kBlob)) {
    // A blob address carries its creator's origin after the prefix, so that remainder is judged
    // like a page address.
    return judge_navigation(url.substr(kBlob.size()), hosted_host) == NavigationVerdict::Stay;
  }
  constexpr std::string_view kData = "data:";
  // Data addresses name no host to judge; the caller's gesture and main-frame checks are what
  // limit them.
  return url.size() > kData.size() && equals_ascii_case_blind(url.substr(0, kData.size()), kData);
}

gboolean refuse_destination(WebKitDownload*, gchar*, gpointer) {
  return TRUE;
}

gboolean ask_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  ask_where_to_save(download, static_cast<GtkWindow*>(data), suggested_name);
  return TRUE;
}

}  // namespace

void decide_download(WebKitShell::Window* w, WebKitDownload* download) {
  const std::string uri = request_uri(webkit_download_get_request(download));
  bool allowed = false;
  if (w != nullptr && w->guarded()) {
    if (const auto approved = w->approved_downloads.find(uri);
        approved != w->approved_downloads.end()) {
      // One approval covers one download: a repeat of the same address needs a new one.
      w->approved_downloads.erase(approved);
      allowed = true;
    } else if (const Decision* asked = w->decision_for(uri); asked != nullptr) {
      allowed = asked->user_gesture && asked->main_frame_activation &&
                main_frame_may_save(uri, w->rules.hosted_host);
    }
  }
  if (!allowed) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    webkit_download_cancel(download);
    return;
  }
  // A null window never gets here, because it leaves the download refused above.
  g_signal_connect(download, "decide-destination", G_CALLBACK(ask_destination), w->gtk_window);
}

}  // namespace quillmark::webkit_window
