#include "platform/shell/webkitgtk/window_return.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "common/log.hpp"
#include "window/offline_reason.hpp"

namespace quillmark::webkit_window {
namespace {

// A look that gets no answer within this long counts as none.
constexpr guint kLookTimeoutSeconds = 10;

struct Look {
  WebKitShell::Window* w;
  GRef<SoupMessage> message;
  GRef<GCancellable> cancel;  // cancelled once the window stops looking
};

// Only called when the system's store refused the certificate: the shell's
// trust has the last word, as it has in the web view.
gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* certificate,
                               GTlsCertificateFlags, gpointer data) {
  const auto& w = *static_cast<WebKitShell::Window*>(data);
  GUri* uri = soup_message_get_uri(message);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  return host != nullptr && w.shell->tls_trust().accepts(certificate, host) ? TRUE : FALSE;
}

void schedule(WebKitShell::Window& w);

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  const auto look = take_from_c<Look>(data);
  GErrorPtr error;
  const GBytesPtr body(
      soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
  // Cancelled: the window stopped looking, and may be gone (an answer that
  // came just before counts for nothing either).
  if (g_cancellable_is_cancelled(look->cancel.get())) return;
  auto& w = *look->w;
  g_signal_handlers_disconnect_by_data(look->message.get(), &w);
  w.return_look.reset();
  w.return_cancel.reset();
  if (!w.open || !w.showing_offline_page()) return;
  const guint status = soup_message_get_status(look->message.get());
  if (!error && status > 0 && !is_server_error_status(status)) {
    log_info("page-service-back", "the service answers again (HTTP status ", status, "); loading ",
             w.hosted_root());
    webkit_web_view_load_uri(w.view, w.hosted_root().c_str());
    return;
  }
  schedule(w);
}

void look(WebKitShell::Window& w) {
  if (!w.open || !w.showing_offline_page()) return;  // it gave way meanwhile
  if (!w.return_session) {
    const std::string agent = w.shell->settings().product_name + "/" + w.shell->settings().version;
    w.return_session = adopt_ref(
        soup_session_new_with_options("timeout", kLookTimeoutSeconds, "idle-timeout",
                                      kLookTimeoutSeconds, "user-agent", agent.c_str(), nullptr));
  }
  auto message = adopt_ref(soup_message_new(SOUP_METHOD_HEAD, w.hosted_root().c_str()));
  if (!message) return;
  // An answer is an answer, a redirect too: nothing is followed elsewhere.
  soup_message_set_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate), &w);
  w.return_cancel = adopt_ref(g_cancellable_new());
  w.return_look = message;
  soup_session_send_and_read_async(
      w.return_session.get(), message.get(), G_PRIORITY_DEFAULT, w.return_cancel.get(), on_answer,
      give_to_c(std::make_unique<Look>(Look{&w, message, w.return_cancel})));
}

void schedule(WebKitShell::Window& w) {
  if (w.return_timer != 0 || w.return_look) return;
  const auto delay = w.return_schedule.next();
  w.return_timer = g_timeout_add(
      static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto& window = *static_cast<WebKitShell::Window*>(data);
        window.return_timer = 0;
        look(window);
        return G_SOURCE_REMOVE;
      },
      &w);
}

}  // namespace

void watch_for_return(WebKitShell::Window& w) {
  schedule(w);
}

void returned(WebKitShell::Window& w) {
  w.return_schedule.restart();
  stop_watching_for_return(w);
}

void stop_watching_for_return(WebKitShell::Window& w) {
  if (w.return_timer != 0) g_source_remove(w.return_timer);
  w.return_timer = 0;
  if (w.return_cancel) g_cancellable_cancel(w.return_cancel.get());
  if (w.return_look) g_signal_handlers_disconnect_by_data(w.return_look.get(), &w);
  w.return_look.reset();
  w.return_cancel.reset();
}

}  // namespace quillmark::webkit_window
