/*
 * Answers the page's named service calls with JSON text. PageServices::call looks the name up in
 * kOperations and runs the matching function on a ServiceCall, which lends it the window, view,
 * settings and arguments. Functions that report live values ask GTK, uname or the environment on
 * each call, so nothing here is cached. The notification operations that show something lead back
 * into PageServices::notify, which parses the arguments and can fail. A name outside the table
 * gets an error message instead of JSON.
 */
#include "platform/shell/webkitgtk/page_services.hpp"

#include <sys/utsname.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/json_writer.hpp"

namespace quillmark {
namespace {

using Reply = expected<std::string, std::string>;

// What one service call sees.
struct ServiceCall {
  // The views, pointers and references here are borrowed for one call, so an operation must copy
  // whatever it wants to keep.
  std::string_view name;
  std::optional<std::string_view> args_json;
  GtkWindow* window;
  WebKitWebView* view;
  std::string_view label;
  const Settings& settings;
  PageServices& services;
};

// One JSON value as a whole answer.
template <class T>
std::string json(T value) {
  std::string out;
  JsonWriter(out).value(value);
  return out;
}

std::string json_null() {
  std::string out;
  JsonWriter(out).null();
  return out;
}

// Negative sizes become 0 before the cast: as an unsigned 64-bit number, -1 would reach the page
// as 18446744073709551615.
std::string size_json(int width, int height) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("width")
      .value(static_cast<std::uint64_t>(width < 0 ? 0 : width))
      .key("height")
      .value(static_cast<std::uint64_t>(height < 0 ? 0 : height))
      .end_object();
  return out;
}

// Coordinates stay signed, since a window can lie left of or above the desktop's origin.
std::string position_json(int x, int y) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("x")
      .value(static_cast<std::int64_t>(x))
      .key("y")
      .value(static_cast<std::int64_t>(y))
      .end_object();
  return out;
}

// Gives the first match, from /etc before /usr/lib; a file that cannot be opened simply yields no
// lines. The '=' must follow the field directly, so VERSION does not match a VERSION_ID line. An
// empty value also ends the search, and looks the same to the caller as a missing field.
std::string read_os_release_field(std::string_view field) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != '=') {
        continue;
      }
      std::string value = line.substr(field.size() + 1);
      // One pair of quotes goes: "24.04" in quotes becomes 24.04. The size check keeps a lone
      // quote from making the length underflow.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

// A widget has no GdkWindow until it is realized; the empty state then makes every window_has
// query answer false.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

int scale_of(GtkWindow* window) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// The state bit is a template argument, so each query is a plain function that fits the table's
// pointer type.
template <GdkWindowState Bit>
Reply window_has(const ServiceCall& c) {
  return json((window_state(c.window) & Bit) != 0);
}

// A window query answered by a GTK predicate.
template <gboolean (*Get)(GtkWindow*)>
Reply window_is(const ServiceCall& c) {
  // gboolean is an int; the comparison turns it into a bool, which json needs to write true or
  // false.
  return json(Get(c.window) != FALSE);
}

Reply always_true(const ServiceCall&) {
  return json(true);
}

Reply os_platform_reply(const ServiceCall&) {
  return json(os_platform());
}
Reply os_family_reply(const ServiceCall&) {
  return json(os_family());
}
Reply os_arch_reply(const ServiceCall&) {
  return json(os_arch());
}
Reply os_version_reply(const ServiceCall&) {
  return json(os_version());
}
Reply empty_text(const ServiceCall&) {
  return json(std::string_view());
}
Reply os_locale_reply(const ServiceCall&) {
  const auto locale = os_locale();
  // No usable locale is a successful answer of null, not an error.
  return locale ? json(std::string_view(*locale)) : json_null();
}

Reply app_name(const ServiceCall& c) {
  return json(std::string_view(c.settings.product_name));
}
Reply app_version(const ServiceCall& c) {
  return json(std::string_view(c.settings.version));
}
Reply app_identifier(const ServiceCall& c) {
  return json(std::string_view(c.settings.identifier));
}
Reply shell_version(const ServiceCall&) {
  // The joined string is a temporary, but it lives until the full expression ends, after json has
  // copied its text.
  return json(std::string_view(std::to_string(webkit_get_major_version()) + "." +
                               std::to_string(webkit_get_minor_version()) + "." +
                               std::to_string(webkit_get_micro_version())));
}
Reply always_false(const ServiceCall&) {
  return json(false);
}

Reply window_list(const ServiceCall& c) {
  std::string out;
  // The list holds just the calling window's label: a label of main gives ["main"].
  JsonWriter(out).begin_array().value(c.label).end_array();
  return out;
}
Reply window_title(const ServiceCall& c) {
  // GTK returns null for a window without a title, and a string_view must not be built from null.
  const char* title = gtk_window_get_title(c.window);
  return json(std::string_view(title != nullptr ? title : ""));
}
Reply window_scale(const ServiceCall& c) {
  return json(static_cast<double>(scale_of(c.window)));
}
Reply inner_size(const ServiceCall& c) {
  // GTK measures in logical pixels and the page is given device pixels: an 800 by 600 view at
  // scale 2 is reported as 1600 by 1200.
  const int scale = scale_of(c.window);
  return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(c.view)) * scale,
                   gtk_widget_get_allocated_height(GTK_WIDGET(c.view)) * scale);
}
Reply outer_size(const ServiceCall& c) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(c.window, &width, &height);
  const int scale = scale_of(c.window);
  return size_json(width * scale, height * scale);
}
Reply position(const ServiceCall& c) {
  int x = 0;
  int y = 0;
  gtk_window_get_position(c.window, &x, &y);
  const int scale = scale_of(c.window);
  return position_json(x * scale, y * scale);
}
Reply is_visible(const ServiceCall& c) {
  // This is the widget's own visible flag, so a minimized window still counts as visible.
  return json(gtk_widget_get_visible(GTK_WIDGET(c.window)) != FALSE);
}
Reply is_enabled(const ServiceCall& c) {
  return json(gtk_widget_get_sensitive(GTK_WIDGET(c.window)) != FALSE);
}
Reply theme(const ServiceCall&) {
  gboolean dark = FALSE;
  // Reports the application's dark preference, not the name or colours of the theme in use. The
  // null ends the variable argument list.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return json(std::string_view(dark ? "dark" : "light"));
}

Reply permission_granted(const ServiceCall&) {
  return json(true);
}
Reply permission_state(const ServiceCall&) {
  return json(std::string_view("granted"));
}
Reply notify(const ServiceCall& c) {
  return c.services.notify(c.args_json);
}

// Plain function pointers and views of literals let the whole table be built at compile time.
struct ServiceOperation {
  std::string_view name;
  Reply (*run)(const ServiceCall&);
};

// Every operation with a meaning here; any other granted one is answered as
// not available on Linux.
constexpr std::array kOperations = {
    ServiceOperation{"os.platform", os_platform_reply},
    ServiceOperation{"os.os_type", os_platform_reply},
    ServiceOperation{"os.family", os_family_reply},
    ServiceOperation{"os.arch", os_arch_reply},
    ServiceOperation{"os.exe_extension", empty_text},
    ServiceOperation{"os.version", os_version_reply},
    ServiceOperation{"os.locale", os_locale_reply},
    ServiceOperation{"app.name", app_name},
    ServiceOperation{"app.version", app_version},
    ServiceOperation{"app.identifier", app_identifier},
    ServiceOperation{"app.shell_version", shell_version},
    ServiceOperation{"app.supports_multiple_windows", always_false},
    ServiceOperation{"window.list", window_list},
    ServiceOperation{"window.title", window_title},
    ServiceOperation{"window.scale_factor", window_scale},
    ServiceOperation{"window.inner_size", inner_size},
    ServiceOperation{"window.outer_size", outer_size},
    ServiceOperation{"window.inner_position", position},
    ServiceOperation{"window.outer_position", position},
    ServiceOperation{"window.is_fullscreen", window_has<GDK_WINDOW_STATE_FULLSCREEN>},
    ServiceOperation{"window.is_minimized", window_has<GDK_WINDOW_STATE_ICONIFIED>},
    ServiceOperation{"window.is_maximized", window_has<GDK_WINDOW_STATE_MAXIMIZED>},
    ServiceOperation{"window.is_always_on_top", window_has<GDK_WINDOW_STATE_ABOVE>},
    ServiceOperation{"window.is_focused", window_is<gtk_window_is_active>},
    ServiceOperation{"window.is_decorated", window_is<gtk_window_get_decorated>},
    ServiceOperation{"window.is_resizable", window_is<gtk_window_get_resizable>},
    ServiceOperation{"window.is_maximizable", window_is<gtk_window_get_resizable>},
    ServiceOperation{"window.is_minimizable", always_true},
    ServiceOperation{"window.is_closable", always_true},
    ServiceOperation{"window.is_visible", is_visible},
    ServiceOperation{"window.is_enabled", is_enabled},
    ServiceOperation{"window.theme", theme},
    ServiceOperation{"notification.is_permission_granted", permission_granted},
    ServiceOperation{"notification.request_permission", permission_state},
    ServiceOperation{"notification.permission_state", permission_state},
    ServiceOperation{"notification.notify", notify},
    ServiceOperation{"notification.show", notify},
};

}  // namespace

std::string os_platform() {
  return "linux";
}
std::string os_family() {
  return "unix";
}

// Two machine names are mapped to the spelling Linux uses, amd64 to x86_64 and arm64 to aarch64;
// others pass unchanged.
std::string os_arch() {
  utsname info{};
  if (uname(&info) != 0) return "unknown";
  const std::string machine = info.machine;
  if (machine == "amd64") return "x86_64";
  if (machine == "arm64") return "aarch64";
  return machine;
}

// Distributions without a VERSION_ID, such as rolling ones, are reported by their kernel release.
std::string os_version() {
  std::string version = read_os_release_field("VERSION_ID");
  if (!version.empty()) return version;
  utsname info{};
  return uname(&info) == 0 ? std::string(info.release) : std::string("unknown");
}

// The first variable that is set and not empty decides alone: with LC_ALL=C the answer is nothing,
// even if LANG names a language.
std::optional<std::string> os_locale() {
  // The user's message locale, as a BCP 47 tag: "en_GB.UTF-8" becomes "en-GB".
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* variable : names) {
    const char* value = g_getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string tag(value);
    // Cuts the encoding and modifier, so de_DE@euro becomes de_DE and C.UTF-8 becomes C, which the
    // next check catches. With neither present, find_first_of gives npos and the whole value
    // stays.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX" || tag.empty()) return std::nullopt;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return std::nullopt;
}

// Settings are kept by reference and must outlive this object.
PageServices::PageServices(const Settings& settings)
    : settings_(settings), notifications_(settings) {}

expected<std::string, std::string> PageServices::notify(std::optional<std::string_view> args_json) {
  // Missing arguments count as an empty object. The false makes bad JSON come back as a discarded
  // value instead of an exception.
  const auto args = nlohmann::json::parse(args_json.value_or("{}"), nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    return unexpected(std::string("The notification's options must be an object."));
  }
  // A key that is absent or not a string reads as empty, so {"title": 5} is shown under the
  // product name with an empty body.
  const auto text = [&](const char* key) {
    const auto found = args.find(key);
    return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::string title = text("title");
  if (title.empty()) title = settings_.product_name;
  const auto shown = notifications_.show(title, text("body"));
  if (!shown) return unexpected(shown.error());
  return json_null();
}

expected<std::string, std::string> PageServices::call(std::string_view name,
                                                      std::optional<std::string_view> args_json,
                                                      GtkWindow* window, WebKitWebView* view,
                                                      std::string_view window_label) {
  // Names must match exactly, and the first match wins. The ServiceCall is a temporary that lasts
  // until run returns.
  for (const ServiceOperation& operation : kOperations) {
    if (operation.name == name) {
      return operation.run({name, args_json, window, view, window_label, settings_, *this});
    }
  }
  return unexpected(std::string(name) + " is not available on Linux.");
}

}  // namespace quillmark
