#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

#include "window/permission_manifest.hpp"
#include "commands/command_surface.hpp"
#include "platform/shell/webkitgtk/local_scheme.hpp"
#include "platform/shell/webkitgtk/page_services.hpp"

namespace quillmark {

// The page's command bridge for one window. Every call is checked against
// the permission table with the window's label and the origin of the frame
// that made it, then goes to the shell's services or the command surface.
// Answers reach the page on the main thread, whichever thread gave them.
class WebKitBridge {
 public:
  // JSON answers at least this long, and byte answers a quarter of it, do
  // not go back in the script-message reply (which crawls at that size).
  static constexpr std::size_t kLargeAnswer = 256 * 1024;

  WebKitBridge(std::string window_label, const ResolvedPermissions& permissions,
               CommandSurface& commands, PageServices& services, LocalScheme& scheme)
      : label_(std::move(window_label)),
        permissions_(permissions),
        commands_(commands),
        services_(services),
        scheme_(scheme) {}
  WebKitBridge(const WebKitBridge&) = delete;
  WebKitBridge& operator=(const WebKitBridge&) = delete;

  // Tests and benchmarks send large byte answers through the local origin
  // only (the way a page whose web process has no extension gets them).
  void set_page_bytes_enabled(bool enabled) { page_bytes_ = enabled; }

  // Installs the page entry, the relay and the native handler on the view.
  void attach(GtkWindow* window, WebKitWebView* view);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  std::string label_;
  const ResolvedPermissions& permissions_;
  CommandSurface& commands_;
  PageServices& services_;
  LocalScheme& scheme_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::size_t large_answer_ = kLargeAnswer;
  bool page_bytes_ = true;
};

}  // namespace quillmark
