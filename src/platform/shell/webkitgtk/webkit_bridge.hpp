#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

#include "bridge/answer_path.hpp"
#include "bridge/call_router.hpp"
#include "bridge/permission_gate.hpp"
#include "commands/command_surface.hpp"
#include "platform/shell/webkitgtk/local_scheme.hpp"
#include "platform/shell/webkitgtk/page_services.hpp"
#include "window/permission_manifest.hpp"

namespace quillmark {

// The page's command bridge for one window: takes a call apart from its
// script message, hands it to the router (gate, then the shell's services or
// the command surface) and sends the answer back the way its size asks for.
// Answers reach the page on the main thread, whichever thread gave them.
class WebKitBridge {
 public:
  WebKitBridge(std::string window_label, const ResolvedPermissions& permissions,
               CommandSurface& commands, PageServices& services, LocalScheme& scheme)
      : gate_(permissions, window_label),
        services_(services, std::move(window_label)),
        router_(commands, &gate_, &services_),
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

  PermissionGate gate_;
  WindowPageServices services_;
  CallRouter router_;
  LocalScheme& scheme_;
  WebKitWebView* view_ = nullptr;
  std::size_t large_answer_ = kLargeAnswer;
  bool page_bytes_ = true;
};

}  // namespace quillmark
