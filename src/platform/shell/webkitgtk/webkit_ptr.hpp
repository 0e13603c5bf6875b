#pragma once

// Owning pointers for WebKit's own counted types that are no GObject; the
// GObjects among them are GRef<T> (glib_ptr.hpp).

#include <webkit2/webkit2.h>

#include "platform/shell/webkitgtk/glib_ptr.hpp"

namespace quillmark {

using UserScriptPtr = GOwned<WebKitUserScript, webkit_user_script_unref>;
using ScriptMessageReplyRef = GShared<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                                      webkit_script_message_reply_unref>;

namespace glib_detail {
inline void free_security_origins(GList* origins) {
  g_list_free_full(origins, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}
}  // namespace glib_detail
// A list of security origins, each one owned.
using SecurityOrigins = GOwned<GList, glib_detail::free_security_origins>;

}  // namespace quillmark
