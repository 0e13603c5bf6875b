#include "platform/shell/webkitgtk/webkit_bridge.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "commands/bridge_errors.hpp"
#include "commands/byte_array_json.hpp"
#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "common/page_texts.hpp"
#include "platform/shell/webkitgtk/bridge_scripts.hpp"
#include "platform/shell/webkitgtk/page_bytes_channel.hpp"

namespace quillmark {
namespace {

// Refused calls are logged, but a page that calls in a loop must not fill
// the log. Main thread only.
void log_refusal(std::string_view event, std::string_view name, std::string_view origin,
                 std::string_view why) {
  static LogRateLimit limit(20, std::chrono::minutes(1));
  const auto decision = limit.admit(std::chrono::steady_clock::now());
  if (decision.left_out > 0) {
    log_info("bridge-refused", decision.left_out, " more refused call(s) were not logged");
  }
  if (decision.log) {
    log_info(event, "call ", loggable_text(name), " from origin ", loggable_text(origin),
             " refused: ", why);
  }
}

// One call waiting for its answer. Created and used on the main thread only;
// a task that answers from elsewhere hands it back there first.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  WebKitWebView* view;
  std::string origin;
  LocalScheme* scheme;
  std::size_t large_answer;
  bool page_takes_bytes;  // the frame's page entry holds the extension's function

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, WebKitWebView* v, std::string o,
               LocalScheme* s, std::size_t large, bool takes)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        view(WEBKIT_WEB_VIEW(g_object_ref(v))),
        origin(std::move(o)),
        scheme(s),
        large_answer(large),
        page_takes_bytes(takes) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    g_object_unref(view);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// A call dropped unanswered on a task thread (a task that ends the process,
// a runtime shutting down) still lets go of its WebKit objects on the main
// thread only.
struct DeleteOnMainThread {
  void operator()(PendingReply* pending) const {
    if (on_main_thread()) {
      delete pending;
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          delete static_cast<PendingReply*>(data);
          return G_SOURCE_REMOVE;
        },
        pending, nullptr);
  }
};
using PendingPtr = std::unique_ptr<PendingReply, DeleteOnMainThread>;

std::string error_envelope(std::string_view message) {
  std::string out = "{\"error\":";
  append_json_string(out, message);
  out += '}';
  return out;
}

std::string fetch_envelope(const std::string& url, std::string_view as) {
  std::string out = "{\"fetch\":";
  append_json_string(out, url);
  out += ",\"as\":";
  append_json_string(out, as);
  out += '}';
  return out;
}

// A large JSON answer: fetched from the local origin in one piece. (The
// script-message reply carries it too, but crawls and blocks the main loop
// at this size.)
void park_json(PendingReply& pending, std::string json) {
  const std::size_t size = json.size();
  auto* text = new std::string(std::move(json));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  const std::string url =
      pending.scheme->park(stream, size, "application/json; charset=utf-8", pending.origin);
  g_object_unref(stream);
  pending.send(fetch_envelope(url, "json"));
}

// Large bytes the page's web process could not take: fetched from the local
// origin as raw bytes, read from their file as WebKit asks for them.
void park_bytes(PendingReply& pending, const ByteResult& bytes) {
  GInputStream* stream = nullptr;
  if (const ReadOnlyFile* file = bytes.file()) {
    const int fd = fcntl(file->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      pending.send(error_envelope(kAnswerLost));
      return;
    }
    stream = g_unix_input_stream_new(fd, TRUE);
  } else {
    const auto memory = bytes.in_memory();
    GBytes* copy = g_bytes_new(memory.data(), memory.size());
    stream = g_memory_input_stream_new_from_bytes(copy);
    g_bytes_unref(copy);
  }
  const std::string url =
      pending.scheme->park(stream, bytes.size(), "application/octet-stream", pending.origin);
  g_object_unref(stream);
  pending.send(fetch_envelope(url, "bytes"));
}

// A byte answer: small ones inline as a JSON array marked as bytes; large
// ones through the web-process extension, which hands them to the page
// entry as a Uint8Array, or else through the local origin.
void deliver_bytes(PendingPtr pending, ByteResult bytes) {
  if (bytes.size() < pending->large_answer / 4) {  // about 3.6 characters a byte
    std::string envelope = "{\"bytes\":true,\"ok\":";
    const auto read = stream_byte_array(bytes, [&](std::string_view piece) { envelope += piece; });
    if (!read) {
      pending->send(error_envelope(read.error()));
      return;
    }
    envelope += '}';
    pending->send(envelope);
    return;
  }
  if (!pending->page_takes_bytes) {
    park_bytes(*pending, bytes);
    return;
  }
  WebKitWebView* view = pending->view;
  const std::string origin = pending->origin;
  auto held = std::make_shared<ByteResult>(std::move(bytes));
  send_bytes_to_page(view, *held, origin,
                     [pending = std::move(pending), held](std::optional<std::string> token) mutable {
                       if (!token) {
                         park_bytes(*pending, *held);
                         return;
                       }
                       std::string envelope = "{\"take\":";
                       append_json_string(envelope, *token);
                       envelope += '}';
                       pending->send(envelope);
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
  if (answer.body.size() < pending->large_answer) {
    pending->send("{\"ok\":" + answer.body + "}");
    return;
  }
  park_json(*pending, std::move(answer.body));
}

struct Delivery {
  PendingPtr pending;
  BridgeAnswer answer;
};

// WebKit may only be touched on the main thread: answers from task threads
// are queued to the main loop, answers given on it go out at once.
void deliver_on_main_thread(PendingPtr pending, BridgeAnswer answer) {
  if (on_main_thread()) {
    deliver(std::move(pending), std::move(answer));
    return;
  }
  auto* delivery = new Delivery{std::move(pending), std::move(answer)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
        deliver(std::move(d->pending), std::move(d->answer));
        return G_SOURCE_REMOVE;
      },
      delivery, nullptr);
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out.emplace(text);
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

bool true_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool yes = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  return yes;
}

}  // namespace

void WebKitBridge::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string signal = std::string("script-message-with-reply-received::") +
                             bridge_scripts::kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&WebKitBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, bridge_scripts::kHandlerName, bridge_scripts::kWorldName);

  WebKitUserScript* relay = webkit_user_script_new_for_world(
      bridge_scripts::kRelay, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_scripts::kWorldName, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_script_unref(relay);
  WebKitUserScript* entry = webkit_user_script_new(
      bridge_scripts::kPageEntry, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, entry);
  webkit_user_script_unref(entry);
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
  PendingPtr pending(new PendingReply(reply, jsc_value_get_context(message), view_, origin, &scheme_,
                                      large_answer_, takes_bytes));

  const auto allowed = check_call(permissions_, Caller{label_, origin}, name);
  if (!allowed) {
    log_refusal("bridge-refused", name, origin, "not allowed for this origin");
    pending->send(error_envelope(allowed.error()));
    return;
  }
  if (PageServices::is_service_call(name)) {
    auto result = services_.call(name, args, window_, view_, label_);
    deliver(std::move(pending),
            result ? BridgeAnswer{BridgeAnswer::Kind::Ok, std::move(*result)}
                   : BridgeAnswer{BridgeAnswer::Kind::Error, std::move(result.error())});
    return;
  }
  Responder responder([pending = std::move(pending)](BridgeAnswer answer) mutable {
    deliver_on_main_thread(std::move(pending), std::move(answer));
  });
  if (commands_.dispatch(name, args, responder) == Dispatch::Declined) {
    log_refusal("bridge-not-found", name, origin, "no such command");
    std::move(responder).reject(bridge_command_not_found(name));
  }
}

}  // namespace quillmark
