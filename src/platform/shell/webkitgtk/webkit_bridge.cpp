#include "platform/shell/webkitgtk/webkit_bridge.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "commands/bridge_errors.hpp"
#include "common/json_writer.hpp"
#include "platform/shell/webkitgtk/bridge_scripts.hpp"
#include "platform/shell/webkitgtk/byte_array_decoder.hpp"

namespace quillmark {
namespace {

// One call waiting for its answer. Created and used on the main thread only;
// a task that answers from elsewhere hands it back there first.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string origin;
  LocalScheme* scheme;
  std::size_t large_answer;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string o, LocalScheme* s,
               std::size_t large)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        origin(std::move(o)),
        scheme(s),
        large_answer(large) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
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

// A large answer on its way through the local origin: turned into the bytes
// the page fetches off the main thread, then parked and announced. (The
// script-message reply carries JSON-like values only: a typed array or
// ArrayBuffer does not survive it, and a plain array of numbers crawls.)
struct LargeAnswer {
  PendingPtr pending;
  std::string json;
  GBytes* body = nullptr;
  bool as_bytes = false;
};

template <typename T>
GBytes* bytes_owning(T&& owner) {
  auto* held = new std::decay_t<T>(std::forward<T>(owner));
  return g_bytes_new_with_free_func(held->data(), held->size(),
                                    [](gpointer p) { delete static_cast<std::decay_t<T>*>(p); },
                                    held);
}

void convert_large_answer(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<LargeAnswer*>(data);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (looks_like_byte_array_json(job->json)) bytes = decode_byte_array_json(job->json);
  if (bytes) {
    job->as_bytes = true;
    job->body = bytes_owning(std::move(*bytes));
    std::string().swap(job->json);
  } else {
    job->body = bytes_owning(std::move(job->json));
  }
  g_task_return_boolean(task, TRUE);
}

void large_answer_ready(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<LargeAnswer> job(static_cast<LargeAnswer*>(data));
  PendingReply& pending = *job->pending;
  const std::string url =
      pending.scheme->park(job->body, job->as_bytes ? "application/octet-stream"
                                                    : "application/json; charset=utf-8",
                           pending.origin);
  g_bytes_unref(job->body);
  std::string envelope = "{\"fetch\":";
  append_json_string(envelope, url);
  envelope += job->as_bytes ? ",\"as\":\"bytes\"}" : ",\"as\":\"json\"}";
  pending.send(envelope);
}

void deliver(PendingPtr pending, BridgeAnswer answer) {
  if (answer.kind != BridgeAnswer::Kind::Ok) {
    pending->send(error_envelope(answer.body));
    return;
  }
  if (answer.body.size() < pending->large_answer) {
    pending->send("{\"ok\":" + answer.body + "}");
    return;
  }
  auto* job = new LargeAnswer{std::move(pending), std::move(answer.body)};
  GTask* task = g_task_new(nullptr, nullptr, large_answer_ready, job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, convert_large_answer);
  g_object_unref(task);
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
  PendingPtr pending(new PendingReply(reply, jsc_value_get_context(message), origin, &scheme_,
                                      large_answer_));

  const auto allowed = check_call(permissions_, Caller{label_, origin}, name);
  if (!allowed) {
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
    std::move(responder).reject(bridge_command_not_found(name));
  }
}

}  // namespace quillmark
