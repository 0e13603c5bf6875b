// A desktop notification service for the window tests: owns
// org.freedesktop.Notifications on the (private) session bus, records every
// notification it is given as one JSON line in RECORD_DIR/notifications.jsonl
// and draws each one to RECORD_DIR/<id>.png the way a desktop would show it.
// The tests act as the user through org.quillmark.TestNotifications: Click
// (the default action, then closed as dismissed) and Dismiss.
//   notification_daemon RECORD_DIR
// Writes RECORD_DIR/ready once it owns the name; stops on SIGTERM.
#include <cairo.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before passing them on, so the handlers can
// unpack arguments without testing their types. A changed signature here needs the matching format
// string changed in the handler.
constexpr char kIntrospection[] = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.quillmark.TestNotifications">
    <method name="Click"><arg type="u" direction="in"/></method>
    <method name="Dismiss"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

// Both interfaces are registered at this one path, and signals are sent from it.
constexpr char kPath[] = "/org/freedesktop/Notifications";
// Reason codes that the desktop notification specification gives for NotificationClosed: 2 for
// dismissed by the user, 3 for closed by a CloseNotification call.
constexpr guint32 kDismissed = 2;
constexpr guint32 kClosedByCall = 3;

// State shared by the D-Bus and signal callbacks, which get a pointer to it. It lives in main's
// frame, so it is valid for as long as the loop runs.
struct Daemon {
  std::string dir;
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  // Starts at 1 because 0 in a Notify call means that nothing is replaced, so 0 can't be an id.
  guint32 next_id = 1;
  // Ids shown and not yet closed, each held once.
  std::vector<guint32> open;
};

std::string json_text(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    // Where char is signed, UTF-8 bytes would be negative and fall under 0x20. As unsigned they
    // pass through unchanged.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void record(const Daemon& d, const std::string& line) {
  // The stream is a temporary that is closed at the end of this statement, so the line is in the
  // file before the caller goes on.
  std::ofstream(d.dir + "/notifications.jsonl", std::ios::app) << line << "\n";
}

// Without a destination the signal is broadcast. The call takes over the floating reference of the
// parameters, so callers don't free them.
void emit(const Daemon& d, const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(d.bus, nullptr, kPath, "org.freedesktop.Notifications", signal,
                                parameters, nullptr);
}

// The image-data hint (iiibiiay) as a cairo surface, or nothing.
cairo_surface_t* image_of(GVariant* hints, int* width_out, int* height_out) {
  // Gives null both when the hint is missing and when it has another type.
  GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"));
  if (image == nullptr) return nullptr;
  gint32 width = 0, height = 0, stride = 0, bits = 0, channels = 0;
  gboolean alpha = FALSE;
  GVariant* data = nullptr;
  // The @ hands out the byte array as a reference of its own, to be released below.
  g_variant_get(image, "(iiibii@ay)", &width, &height, &stride, &alpha, &bits, &channels, &data);
  gsize size = 0;
  const auto* bytes = static_cast<const guint8*>(g_variant_get_fixed_array(data, &size, 1));
  cairo_surface_t* surface = nullptr;
  // Accepts only 8-bit RGB or RGBA. The last row may come without its padding: a 2 by 2 RGB image
  // with stride 8 needs 8 + 6 = 14 bytes, not 16.
  if (bits == 8 && (channels == 3 || channels == 4) && width > 0 && height > 0 &&
      size >= static_cast<gsize>(stride) * static_cast<gsize>(height - 1) +
                  static_cast<gsize>(width * channels)) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    // Cairo picks its own row length, which may differ from the sender's stride, so rows are
    // addressed separately on each side.
    const int out_stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guint8* in = bytes + y * stride + x * channels;
        const guint32 a = channels == 4 ? in[3] : 255;
        // Cairo wants colours already multiplied by alpha, packed in a native 32-bit value. A red
        // of 200 with alpha 128 becomes 200 * 128 / 255 = 100.
        const guint32 pixel =
            (a << 24) | ((in[0] * a / 255) << 16) | ((in[1] * a / 255) << 8) | (in[2] * a / 255);
        reinterpret_cast<guint32*>(pixels + y * out_stride)[x] = pixel;
      }
    }
    // Cairo must be told about pixels written behind its back, or it may draw from stale data.
    cairo_surface_mark_dirty(surface);
    *width_out = width;
    *height_out = height;
  }
  // Released only after the copy, as the source bytes belong to this array. The caller owns the
  // returned surface; the sizes are set only when there is one.
  g_variant_unref(data);
  g_variant_unref(image);
  return surface;
}

// Draws the notification as a desktop would: the icon, the app's name, the
// summary and the body.
void draw(const Daemon& d, guint32 id, const char* app_name, const char* summary, const char* body,
          cairo_surface_t* icon) {
  cairo_surface_t* card = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 420, 110);
  cairo_t* cr = cairo_create(card);
  cairo_set_source_rgb(cr, 0.15, 0.17, 0.21);
  cairo_paint(cr);
  if (icon != nullptr) {
    // Fits the icon's width to 64 pixels, so a 128 pixel icon is drawn at 0.5. The height follows
    // the same factor.
    const double scale = 64.0 / cairo_image_surface_get_width(icon);
    // Saved and restored so that the icon's scaling does not shift the text drawn afterwards.
    cairo_save(cr);
    // Moving before scaling keeps the offset in card pixels; 23 centres a 64 pixel icon in the
    // height of 110.
    cairo_translate(cr, 16, 23);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, icon, 0, 0);
    // The filter belongs to the source pattern, so it has to be set after the source. Nearest
    // keeps the icon's pixels sharp.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 0.7, 0.74, 0.8);
  cairo_set_font_size(cr, 12);
  cairo_move_to(cr, 96, 32);
  cairo_show_text(cr, app_name);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_font_size(cr, 16);
  cairo_move_to(cr, 96, 58);
  cairo_show_text(cr, summary);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 0.88, 0.9, 0.93);
  cairo_set_font_size(cr, 14);
  cairo_move_to(cr, 96, 82);
  cairo_show_text(cr, body);
  cairo_destroy(cr);
  // A notification that replaces another has the same id and so overwrites its picture.
  cairo_surface_write_to_png(card, (d.dir + "/" + std::to_string(id) + ".png").c_str());
  cairo_surface_destroy(card);
}

// Handles one Notify call: picks the id, records the line, draws the card and returns the id. The
// strings are borrowed from the parameters, while the actions and hints are references released at
// the end.
guint32 notify(Daemon& d, GVariant* parameters) {
  const char *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  GVariant* actions = nullptr;
  GVariant* hints = nullptr;
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &app_icon, &summary,
                &body, &actions, &hints, &timeout);
  // A replacement keeps the id it names and does not use up a number: after 1 and 2, replacing 1
  // gives 1 again and the next new one is 3.
  const guint32 id = replaces != 0 ? replaces : d.next_id++;
  if (std::find(d.open.begin(), d.open.end(), id) == d.open.end()) d.open.push_back(id);

  std::string line = "{\"id\":" + std::to_string(id) + ",\"app_name\":" + json_text(app_name) +
                     ",\"app_icon\":" + json_text(app_icon) + ",\"summary\":" + json_text(summary) +
                     ",\"body\":" + json_text(body) + ",\"actions\":[";
  gsize count = 0;
  // Only the array is allocated; the strings still belong to the actions, so a plain g_free is
  // enough. Keys and labels alternate in this list, and both are recorded.
  const char** keys = g_variant_get_strv(actions, &count);
  for (gsize i = 0; i < count; ++i) line += (i > 0 ? "," : "") + json_text(keys[i]);
  g_free(keys);
  line += "],\"hints\":[";
  GVariantIter iter;
  g_variant_iter_init(&iter, hints);
  const char* key = nullptr;
  bool first = true;
  // The null skips the value, so only the hint's name is recorded, and the borrowed key needs no
  // free.
  while (g_variant_iter_next(&iter, "{&sv}", &key, nullptr)) {
    line += (first ? "" : ",") + json_text(key);
    first = false;
  }
  line += "]";
  const char* entry = nullptr;
  if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) {
    line += ",\"desktop_entry\":" + json_text(entry);
  }
  int width = 0;
  int height = 0;
  cairo_surface_t* icon = image_of(hints, &width, &height);
  if (icon != nullptr) {
    line += ",\"image\":{\"width\":" + std::to_string(width) +
            ",\"height\":" + std::to_string(height) + "}";
  }
  // The line is written before the picture, and both before the call is answered. A client that
  // has its id can rely on both, but someone watching the log may see the line first.
  record(d, line + "}");
  draw(d, id, app_name, summary, body, icon);
  if (icon != nullptr) cairo_surface_destroy(icon);
  g_variant_unref(actions);
  g_variant_unref(hints);
  return id;
}

// Closes one notification, as the user or a caller did; false if it is not open.
bool close(Daemon& d, guint32 id, guint32 reason, const char* by) {
  // An id is removed before its closing is recorded and signalled, so a second close finds nothing
  // and neither repeats the record nor the signal.
  const auto found = std::find(d.open.begin(), d.open.end(), id);
  if (found == d.open.end()) return false;
  d.open.erase(found);
  record(d, "{\"closed\":" + std::to_string(id) + ",\"by\":" + json_text(by) + "}");
  emit(d, "NotificationClosed", g_variant_new("(uu)", id, reason));
  return true;
}

// Serves both interfaces. The standard methods are recognised by name alone, and what is left is
// matched by interface.
void on_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& d = *static_cast<Daemon*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    const char* caps[] = {"actions", "body", "icon-static", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "quillmark-test", "Quillmark", "1", "1.2"));
  } else if (name == "Notify") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notify(d, parameters)));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // The result is ignored: closing an id that is not open gets an empty, successful answer.
    close(d, id, kClosedByCall, "call");
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::string(interface) == "org.quillmark.TestNotifications") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // The test methods do report an id that is not open, so a test acting on the wrong
    // notification notices.
    if (std::find(d.open.begin(), d.open.end(), id) == d.open.end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.quillmark.Error.NotOpen",
                                                 "no such notification open");
      return;
    }
    // The action is signalled before the closing, so the application hears of the click while it
    // still regards the notification as open. A dismissal skips this step.
    if (name == "Click") {
      record(d, "{\"clicked\":" + std::to_string(id) + "}");
      emit(d, "ActionInvoked", g_variant_new("(us)", id, "default"));
    }
    close(d, id, kDismissed, "user");
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD_DIR\n", argv[0]);
    return 2;
  }
  Daemon d;
  d.dir = argv[1];
  GError* error = nullptr;
  d.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (d.bus == nullptr) {
    std::fprintf(stderr, "notification daemon: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The list ends with a null. The objects are registered before the name is requested, so whoever
  // sees the name can already call them.
  for (GDBusInterfaceInfo** info = node->interfaces; *info != nullptr; ++info) {
    g_dbus_connection_register_object(d.bus, kPath, *info, &vtable, &d, nullptr, nullptr);
  }
  d.loop = g_main_loop_new(nullptr, FALSE);
  // The callbacks run from the main loop, which therefore has to exist by now. The second one also
  // runs if the name can't be had at once, and then ends the daemon without "ready" being written.
  g_bus_own_name_on_connection(
      d.bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) {
        std::ofstream(static_cast<Daemon*>(data)->dir + "/ready") << "ready\n";
      },
      [](GDBusConnection*, const char*, gpointer data) {
        g_main_loop_quit(static_cast<Daemon*>(data)->loop);
      },
      &d, nullptr);
  // GLib delivers the signal through the main loop rather than in a raw signal handler, so
  // quitting the loop here is allowed and main goes on to its cleanup.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Daemon*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &d);
  g_main_loop_run(d.loop);
  g_dbus_node_info_unref(node);
  g_main_loop_unref(d.loop);
  g_object_unref(d.bus);
  return 0;
}
