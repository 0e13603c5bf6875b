// The web-process extension that moves large byte answers (a WAV file) into
// the page: the window sends a sealed memory file holding a copy of the
// bytes, and the page entry takes them as a Uint8Array read straight from it. Loaded into every
// web process of the window's context; it adds nothing a page can see but
// the one function the page entry takes away at document start.
//
// Built without sanitizers: it runs inside WebKit's web process.

#include <webkit2/webkit-web-extension.h>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "platform/shell/webkitgtk/page_bytes_protocol.hpp"

namespace {

namespace protocol = quillmark::page_bytes;
using quillmark::adopt_ref;
using quillmark::GCharPtr;

// Bytes waiting for their frame.
struct Parked {
  int fd = -1;
  guint64 size = 0;
  std::string origin;
  guint expiry = 0;
};

std::map<std::string, Parked>& parked() {
  static std::map<std::string, Parked> all;
  return all;
}

// A world of the extension's own, where page scripts cannot reach: the
// frame's origin read there is the frame's, whatever the page did to its
// own globals.
WebKitScriptWorld* private_world() {
  static WebKitScriptWorld* world = webkit_script_world_new();
  return world;
}

// Takes the entry out of the table, its expiry cancelled; the caller owns
// its descriptor.
Parked take_out(std::map<std::string, Parked>::iterator entry) {
  Parked bytes = std::move(entry->second);
  parked().erase(entry);
  if (bytes.expiry != 0) g_source_remove(bytes.expiry);
  return bytes;
}

void drop(const std::string& token) {
  const auto found = parked().find(token);
  if (found != parked().end()) close(take_out(found).fd);
}

std::string frame_origin(WebKitFrame* frame) {
  const auto context =
      adopt_ref(webkit_frame_get_js_context_for_script_world(frame, private_world()));
  if (!context) return "null";
  const auto value = adopt_ref(jsc_context_evaluate(context.get(), "String(self.origin)", -1));
  if (!value || !jsc_value_is_string(value.get())) return "null";
  const GCharPtr text(jsc_value_to_string(value.get()));
  return text.get();
}

// takeBytes(token), bound to the frame it was defined in.
JSCValue* take_bytes(GPtrArray* args, gpointer frame_data) {
  auto* frame = static_cast<WebKitFrame*>(frame_data);
  JSCContext* context = jsc_context_get_current();
  if (args->len < 1) return jsc_value_new_null(context);
  auto* argument = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  if (!jsc_value_is_string(argument)) return jsc_value_new_null(context);
  const std::string token = GCharPtr(jsc_value_to_string(argument)).get();

  const auto found = parked().find(token);
  // Another origin's frame learns nothing and leaves the bytes for their own.
  if (found == parked().end() || found->second.origin != frame_origin(frame)) {
    return jsc_value_new_null(context);
  }
  const Parked bytes = take_out(found);

  auto array = adopt_ref(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes.size));
  gsize length = 0;
  auto* data =
      array ? static_cast<guint8*>(jsc_value_typed_array_get_data(array.get(), &length)) : nullptr;
  guint64 done = 0;
  if (data != nullptr && length == bytes.size) {
    // Fresh memory costs a page fault per 4 KiB page as it is first written,
    // most of this copy's time on some machines; 2 MiB pages cost next to
    // nothing. Only a hint, for the part of the buffer made of whole ones.
    const auto begin =
        (reinterpret_cast<std::uintptr_t>(data) + 0x1FFFFFU) & ~std::uintptr_t{0x1FFFFF};
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + length) & ~std::uintptr_t{0x1FFFFF};
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    while (done < bytes.size) {
      const ssize_t got = pread(bytes.fd, data + done, bytes.size - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<guint64>(got);
    }
  }
  close(bytes.fd);
  if (done != bytes.size) return jsc_value_new_null(context);
  return array.release();
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer) {
  const auto context = adopt_ref(webkit_frame_get_js_context_for_script_world(frame, world));
  // The function holds its frame, and lets go of it with g_object_unref.
  const auto function = adopt_ref(jsc_value_new_function_variadic(
      context.get(), protocol::kTakeFunction, G_CALLBACK(take_bytes),
      quillmark::add_ref(frame).release(), g_object_unref, JSC_TYPE_VALUE));
  jsc_context_set_value(context.get(), protocol::kTakeFunction, function.get());
}

gboolean on_user_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::kMessageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (parameters == nullptr || fds == nullptr || g_unix_fd_list_get_length(fds) != 1 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kMessageFormat))) {
    return FALSE;  // the window hears that nobody took it, and uses the local origin
  }
  GCharPtr token;
  GCharPtr origin;
  guint64 size = 0;
  g_variant_get(parameters, protocol::kMessageFormat, token.out(), origin.out(), &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  // Only a copy nobody can change is taken: what the page reads is what
  // the window sent, and no descriptor of a file of the user's stays here.
  const int seals = fd >= 0 ? fcntl(fd, F_GET_SEALS) : -1;
  struct stat st {};
  if (fd >= 0 && (seals < 0 || (seals & protocol::kSeals) != protocol::kSeals ||
                  fstat(fd, &st) != 0 || static_cast<guint64>(st.st_size) != size)) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    const std::string key = token.get();
    drop(key);
    Parked& entry = parked()[key];
    entry = Parked{fd, size, origin.get(), 0};
    entry.expiry = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, protocol::kLifetimeSeconds,
        [](gpointer data) -> gboolean {
          const auto found = parked().find(*static_cast<std::string*>(data));
          if (found != parked().end()) {
            found->second.expiry = 0;  // this source ends by returning REMOVE
            close(take_out(found).fd);
          }
          return G_SOURCE_REMOVE;
        },
        quillmark::give_to_c(std::make_unique<std::string>(key)),
        quillmark::destroy_notify<std::string>);
  }
  if (fd < 0) return FALSE;
  webkit_user_message_send_reply(message, webkit_user_message_new(protocol::kMessageName, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
