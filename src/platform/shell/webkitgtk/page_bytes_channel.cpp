/*
 * Passes a sealed memory file to the web process as a descriptor inside a user message, next to a
 * fresh token. The token waits in a heap record that belongs to the pending call; the reply's
 * callback then gives it to done, or nothing if sending failed.
 */
#include "platform/shell/webkitgtk/page_bytes_channel.hpp"

#include <gio/gunixfdlist.h>

#include <memory>

#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "platform/shell/webkitgtk/page_bytes_protocol.hpp"
#include "platform/shell/webkitgtk/unguessable_token.hpp"

namespace quillmark {
namespace {

struct Sending {
  std::string token;
  PageBytesSent done;
};

}  // namespace

void send_bytes_to_page(WebKitWebView* view, SealedCopy copy, const std::string& origin,
                        PageBytesSent done) {
  // Without a copy, done runs before this function returns; otherwise it runs later, from the main
  // loop.
  if (!copy.held()) {
    done(std::nullopt);
    return;
  }
  const guint64 size = copy.size();
  const int fd = copy.release();
  const auto fds = adopt_ref(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
  auto sending = std::make_unique<Sending>(Sending{unguessable_token(), std::move(done)});
  // Floating, as the variant in it: sending the message takes it.
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_bytes::kMessageName,
      g_variant_new(page_bytes::kMessageFormat, sending->token.c_str(), origin.c_str(), size),
      fds.get());
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the record again, so both ways out of the callback free it.
        const auto sent = take_from_c<Sending>(data);
        GErrorPtr error;
        const auto reply = adopt_ref(webkit_web_view_send_message_to_page_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!reply) {
          sent->done(std::nullopt);
          return;
        }
        sent->done(std::move(sent->token));
      },
      give_to_c(std::move(sending)));
}

}  // namespace quillmark
