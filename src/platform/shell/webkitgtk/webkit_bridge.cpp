/*
 * Joins a web view's script messages to the call router and carries the answers back. Once attach
 * has installed the handler and both scripts, each posted message enters through on_message, and
 * handle reads its fields, packs what the reply needs into a PendingReply and routes the call. The
 * answer comes through the Responder, possibly after handle has returned. WebKit gets the bridge
 * as a bare pointer, so the bridge must outlive the signal connection.
 */
#include "platform/shell/webkitgtk/webkit_bridge.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "platform/shell/webkitgtk/bridge_scripts.hpp"
#include "platform/shell/webkitgtk/page_answers.hpp"
#include "platform/shell/webkitgtk/webkit_ptr.hpp"

namespace quillmark {
namespace {

// Nothing is converted: a missing property or the number 5 gives nullopt, not "undefined" or "5".
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  const auto value = adopt_ref(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(value.get()));
  return std::string(text.get());
}

// Only a real boolean counts, so 1 or "true" reads as false.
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
  // Connected before the handler is registered, so that no message can arrive unheard.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&WebKitBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, bridge_scripts::kHandlerName, bridge_scripts::kWorldName);

  const UserScriptPtr relay(webkit_user_script_new_for_world(
      bridge_scripts::kRelay, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_scripts::kWorldName, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, relay.get());
  // Unlike the relay, this runs in the page's own world, where page scripts can reach what it
  // defines.
  const UserScriptPtr entry(
      webkit_user_script_new(bridge_scripts::kPageEntry, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, entry.get());
}

gboolean WebKitBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WebKitBridge*>(self)->handle(message, reply);
  // TRUE tells WebKit the reply is taken care of, even if it is sent later.
  return TRUE;
}

void WebKitBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The relay runs in the bridge's own world, so what it reports about the
  // frame (self.origin) is the frame's, not something the page can set.
  const std::string origin = string_property(message, "origin").value_or("null");
  const std::string name = string_property(message, "name").value_or("");
  const std::optional<std::string> args = string_property(message, "args");
  const bool takes_bytes = page_bytes_ && true_property(message, "take");
  // Holds its own references to the reply, context and view, since the answer may come after the
  // caller has dropped its own.
  PendingPtr pending(new PendingReply{
      ScriptMessageReplyRef::ref(reply), add_ref(jsc_value_get_context(message)), add_ref(view_),
      origin, &scheme_, large_answer_, takes_bytes, true_property(message, "discard")});

  // The view points into args, so it is good only until handle returns; absent arguments stay
  // distinct from an empty string.
  std::optional<std::string_view> args_view;
  if (args) args_view = *args;
  router_.route({name, args_view, origin},
                Responder([pending = std::move(pending)](BridgeAnswer answer) mutable {
                  answer_page(std::move(pending), std::move(answer));
                }));
}

}  // namespace quillmark
