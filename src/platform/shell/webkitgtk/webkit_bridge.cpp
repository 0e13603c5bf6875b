#include "platform/shell/webkitgtk/webkit_bridge.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>

#include <memory>
#include <optional>
#include <vector>

#include "bridge/answer_envelopes.hpp"
#include "common/page_texts.hpp"
#include "platform/shell/webkitgtk/bridge_scripts.hpp"
#include "platform/shell/webkitgtk/main_loop.hpp"
#include "platform/shell/webkitgtk/page_bytes_channel.hpp"
#include "platform/shell/webkitgtk/webkit_ptr.hpp"

namespace quillmark {
namespace {

// One call waiting for its answer. Created and used on the main thread only;
// a task that answers from elsewhere hands it back there first.
struct PendingReply {
  ScriptMessageReplyRef reply;
  GRef<JSCContext> context;
  GRef<WebKitWebView> view;
  std::string origin;
  LocalScheme* scheme;
  std::size_t large_answer;
  bool page_takes_bytes;  // the frame's page entry holds the extension's function

  void send(const std::string& envelope) {
    const auto value = adopt_ref(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }
};

// A call dropped unanswered on a task thread (a task that ends the process,
// a runtime shutting down) still lets go of its WebKit objects on the main
// thread only.
struct ReleaseOnMainThread {
  void operator()(PendingReply* pending) const {
    run_on_main([owned = std::unique_ptr<PendingReply>(pending)] {});
  }
};
using PendingPtr = std::unique_ptr<PendingReply, ReleaseOnMainThread>;

// A large JSON answer: fetched from the local origin in one piece. (The
// script-message reply carries it too, but crawls and blocks the main loop
// at this size.)
void park_json(PendingReply& pending, std::string json) {
  const std::size_t size = json.size();
  auto text = std::make_unique<std::string>(std::move(json));
  const char* data = text->data();
  const GBytesPtr bytes(g_bytes_new_with_free_func(data, size, destroy_notify<std::string>,
                                                   give_to_c(std::move(text))));
  const auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
  const std::string url =
      pending.scheme->park(stream.get(), size, "application/json; charset=utf-8", pending.origin);
  pending.send(fetch_envelope(url, "json"));
}

// Large bytes the page's web process could not take: fetched from the local
// origin as raw bytes, read from their file as WebKit asks for them.
void park_bytes(PendingReply& pending, const ByteResult& bytes) {
  GRef<GInputStream> stream;
  if (const ReadOnlyFile* file = bytes.file()) {
    const int fd = fcntl(file->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      pending.send(error_envelope(kAnswerLost));
      return;
    }
    stream = adopt_ref(g_unix_input_stream_new(fd, TRUE));
  } else {
    const auto memory = bytes.in_memory();
    const GBytesPtr copy(g_bytes_new(memory.data(), memory.size()));
    stream = adopt_ref(g_memory_input_stream_new_from_bytes(copy.get()));
  }
  const std::string url =
      pending.scheme->park(stream.get(), bytes.size(), "application/octet-stream", pending.origin);
  pending.send(fetch_envelope(url, "bytes"));
}

// A byte answer: small ones inline as a JSON array marked as bytes; large
// ones through the web-process extension, which hands them to the page
// entry as a Uint8Array, or else through the local origin.
void deliver_bytes(PendingPtr pending, ByteResult bytes) {
  switch (byte_answer_path(bytes.size(), pending->page_takes_bytes, pending->large_answer)) {
    case AnswerPath::Inline: {
      std::string envelope;
      const auto read = stream_bytes_envelope("{\"bytes\":true,", bytes,
                                              [&](std::string_view piece) { envelope += piece; });
      pending->send(read ? envelope : error_envelope(read.error()));
      return;
    }
    case AnswerPath::LocalOrigin:
      park_bytes(*pending, bytes);
      return;
    case AnswerPath::PageBytes:
      break;
  }
  WebKitWebView* view = pending->view.get();
  const std::string origin = pending->origin;
  auto held = std::make_shared<ByteResult>(std::move(bytes));
  send_bytes_to_page(
      view, *held, origin,
      [pending = std::move(pending), held](std::optional<std::string> token) mutable {
        if (!token) {
          park_bytes(*pending, *held);
          return;
        }
        pending->send(take_envelope(*token));
      });
}

void deliver(PendingPtr pending, BridgeAnswer answer) {
  if (answer.kind != BridgeAnswer::Kind::Ok) {
    pending->send(error_envelope(answer.body));
    return;
  }
  if (answer.bytes) {
    deliver_bytes(std::move(pending), std::move(*answer.bytes));
    return;
  }
  if (json_answer_path(answer.body.size(), pending->large_answer) == AnswerPath::Inline) {
    pending->send(answer_envelope(envelope_start(), answer, /*name_refusals=*/false));
    return;
  }
  park_json(*pending, std::move(answer.body));
}

// WebKit may only be touched on the main thread: answers from task threads
// are queued to the main loop, answers given on it go out at once.
void deliver_on_main_thread(PendingPtr pending, BridgeAnswer answer) {
  run_on_main([pending = std::move(pending), answer = std::move(answer)]() mutable {
    deliver(std::move(pending), std::move(answer));
  });
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  const auto value = adopt_ref(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(value.get()));
  return std::string(text.get());
}

bool true_property(JSCValue* object, const char* name) {
  const auto value = adopt_ref(jsc_value_object_get_property(object, name));
  return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

}  // namespace

void WebKitBridge::attach(GtkWindow* window, WebKitWebView* view) {
  view_ = view;
  services_.attach(window, view);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string signal =
      std::string("script-message-with-reply-received::") + bridge_scripts::kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&WebKitBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, bridge_scripts::kHandlerName, bridge_scripts::kWorldName);

  const UserScriptPtr relay(webkit_user_script_new_for_world(
      bridge_scripts::kRelay, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_scripts::kWorldName, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, relay.get());
  const UserScriptPtr entry(
      webkit_user_script_new(bridge_scripts::kPageEntry, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, entry.get());
}

gboolean WebKitBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WebKitBridge*>(self)->handle(message, reply);
  return TRUE;
}

void WebKitBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The relay runs in the bridge's own world, so what it reports about the
  // frame (self.origin) is the frame's, not something the page can set.
  const std::string origin = string_property(message, "origin").value_or("null");
  const std::string name = string_property(message, "name").value_or("");
  const std::optional<std::string> args = string_property(message, "args");
  const bool takes_bytes = page_bytes_ && true_property(message, "take");
  PendingPtr pending(new PendingReply{ScriptMessageReplyRef::ref(reply),
                                      add_ref(jsc_value_get_context(message)), add_ref(view_),
                                      origin, &scheme_, large_answer_, takes_bytes});

  std::optional<std::string_view> args_view;
  if (args) args_view = *args;
  router_.route({name, args_view, origin},
                Responder([pending = std::move(pending)](BridgeAnswer answer) mutable {
                  deliver_on_main_thread(std::move(pending), std::move(answer));
                }));
}

}  // namespace quillmark
