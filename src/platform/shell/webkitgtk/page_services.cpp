#include "platform/shell/webkitgtk/page_services.hpp"

#include <libnotify/notify.h>
#include <sys/utsname.h>

#include <clocale>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/json_writer.hpp"

namespace quillmark {
namespace {

std::string json_bool(bool b) { return b ? "true" : "false"; }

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

std::string position_json(int x, int y) {
  std::string out = "{\"x\":";
  out += std::to_string(x);
  out += ",\"y\":";
  out += std::to_string(y);
  out += '}';
  return out;
}

std::string not_on_linux(std::string_view name) {
  return std::string(name) + " is not available on Linux.";
}

std::string read_os_release_field(std::string_view field) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != '=') {
        continue;
      }
      std::string value = line.substr(field.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

expected<std::string, std::string> os_call(std::string_view op, std::string_view name) {
  if (op == "platform" || op == "os_type") return json_string(os_platform());
  if (op == "family") return json_string(os_family());
  if (op == "arch") return json_string(os_arch());
  if (op == "exe_extension") return json_string("");
  if (op == "version") return json_string(os_version());
  if (op == "locale") {
    const auto locale = os_locale();
    return locale ? json_string(*locale) : std::string("null");
  }
  return unexpected(not_on_linux(name));
}

expected<std::string, std::string> app_call(std::string_view op, std::string_view name,
                                            const Settings& settings) {
  if (op == "name") return json_string(settings.product_name);
  if (op == "version") return json_string(settings.version);
  if (op == "identifier") return json_string(settings.identifier);
  if (op == "shell_version") {
    return json_string(std::to_string(webkit_get_major_version()) + "." +
                       std::to_string(webkit_get_minor_version()) + "." +
                       std::to_string(webkit_get_micro_version()));
  }
  if (op == "supports_multiple_windows") return std::string("false");
  return unexpected(not_on_linux(name));
}

expected<std::string, std::string> window_call(std::string_view op, std::string_view name,
                                               GtkWindow* window, WebKitWebView* view,
                                               std::string_view label) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  const auto has = [&](GdkWindowState bit) { return (state & bit) != 0; };
  if (op == "list") return "[" + json_string(label) + "]";
  if (op == "title") return json_string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (op == "scale_factor") {
    std::string out;
    append_json_number(out, static_cast<double>(scale));
    return out;
  }
  if (op == "inner_size") {
    return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(view)) * scale,
                     gtk_widget_get_allocated_height(GTK_WIDGET(view)) * scale);
  }
  if (op == "outer_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return size_json(width * scale, height * scale);
  }
  if (op == "inner_position" || op == "outer_position") {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    return position_json(x * scale, y * scale);
  }
  if (op == "is_fullscreen") return json_bool(has(GDK_WINDOW_STATE_FULLSCREEN));
  if (op == "is_minimized") return json_bool(has(GDK_WINDOW_STATE_ICONIFIED));
  if (op == "is_maximized") return json_bool(has(GDK_WINDOW_STATE_MAXIMIZED));
  if (op == "is_focused") return json_bool(gtk_window_is_active(window) != FALSE);
  if (op == "is_decorated") return json_bool(gtk_window_get_decorated(window) != FALSE);
  if (op == "is_resizable" || op == "is_maximizable") {
    return json_bool(gtk_window_get_resizable(window) != FALSE);
  }
  if (op == "is_minimizable" || op == "is_closable") return json_bool(true);
  if (op == "is_visible") return json_bool(gtk_widget_get_visible(widget) != FALSE);
  if (op == "is_enabled") return json_bool(gtk_widget_get_sensitive(widget) != FALSE);
  if (op == "is_always_on_top") return json_bool(has(GDK_WINDOW_STATE_ABOVE));
  if (op == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json_string(dark ? "dark" : "light");
  }
  return unexpected(not_on_linux(name));
}

}  // namespace

std::string os_platform() { return "linux"; }
std::string os_family() { return "unix"; }

std::string os_arch() {
  utsname info{};
  if (uname(&info) != 0) return "unknown";
  const std::string machine = info.machine;
  if (machine == "amd64") return "x86_64";
  if (machine == "arm64") return "aarch64";
  return machine;
}

std::string os_version() {
  std::string version = read_os_release_field("VERSION_ID");
  if (!version.empty()) return version;
  utsname info{};
  return uname(&info) == 0 ? std::string(info.release) : std::string("unknown");
}

std::optional<std::string> os_locale() {
  // The user's message locale, as a BCP 47 tag: "en_GB.UTF-8" becomes "en-GB".
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* variable : names) {
    const char* value = g_getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string tag(value);
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX" || tag.empty()) return std::nullopt;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return std::nullopt;
}

PageServices::PageServices(const Settings& settings) : settings_(settings) {}

PageServices::~PageServices() {
  if (notify_ready_) notify_uninit();
}

expected<std::string, std::string> PageServices::call(std::string_view name,
                                                      std::optional<std::string_view> args_json,
                                                      GtkWindow* window, WebKitWebView* view,
                                                      std::string_view window_label) {
  const std::size_t dot = name.find('.');
  const std::string_view service = name.substr(0, dot);
  const std::string_view op = name.substr(dot + 1);
  if (service == "os") return os_call(op, name);
  if (service == "app") return app_call(op, name, settings_);
  if (service == "window") return window_call(op, name, window, view, window_label);
  if (service == "notification") {
    if (op == "is_permission_granted") return std::string("true");
    if (op == "request_permission" || op == "permission_state") return json_string("granted");
    if (op == "notify" || op == "show") {
      const auto args = nlohmann::json::parse(args_json.value_or("{}"), nullptr, false);
      if (args.is_discarded() || !args.is_object()) {
        return unexpected(std::string("The notification's options must be an object."));
      }
      const auto text = [&](const char* key) {
        const auto found = args.find(key);
        return found != args.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
      };
      std::string title = text("title");
      if (title.empty()) title = settings_.product_name;
      if (!notify_ready_) notify_ready_ = notify_init(settings_.product_name.c_str()) != FALSE;
      if (!notify_ready_) return unexpected(std::string("Desktop notifications are unavailable."));
      NotifyNotification* note = notify_notification_new(title.c_str(), text("body").c_str(), nullptr);
      GError* error = nullptr;
      const bool shown = notify_notification_show(note, &error) != FALSE;
      g_object_unref(note);
      if (!shown) {
        std::string message = error != nullptr ? error->message : "the notification was not shown";
        if (error != nullptr) g_error_free(error);
        return unexpected("Could not show the notification: " + message);
      }
      return std::string("null");
    }
    return unexpected(not_on_linux(name));
  }
  return unexpected(not_on_linux(name));
}

}  // namespace quillmark
