#pragma once

// A real window shell for tests: WebKitGTK under the private display that
// run_shell_tests.sh starts, showing the local https stand-in of the hosted
// app, with a command surface over a temporary data folder.

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/sleep_inhibitors.hpp"
#include "platform/power/gtk/gtk_sleep_inhibitor.hpp"
#include "platform/power/logind/logind_sleep_inhibitor.hpp"
#include "platform/shell/webkitgtk/pinned_certificate_trust.hpp"
#include "platform/shell/webkitgtk/webkit_shell.hpp"
#include "support/test_app.hpp"
#include "window/main_window.hpp"
#include "window/permission_manifest.hpp"
#include "window/window_preferences.hpp"

namespace quillmark::testing {

inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The hosted app's stand-in listens on a free port; the hosted-host setting
// may carry one, and everything derived from it moves along.
inline Settings settings_for_test_server(const std::string& port = {}) {
  Settings settings = assemble_settings();
  settings.hosted_host =
      "app.localhost:" + (port.empty() ? env_or_empty("QM_SHELL_TEST_HTTPS_PORT") : port);
  settings.hosted_origin = hosted_origin_for(settings.hosted_host);
  settings.remote_permission_pattern = remote_permission_pattern_for(settings.hosted_host);
  settings.update_manifest_url = update_manifest_url_for(settings.hosted_host);
  return settings;
}

struct JsResult {
  bool ok = false;
  std::string json;  // the value (ok) or the failure, as JSON text
};

// Whether the harness opens the main window, and waits for the hosted root in it.
enum class OpenMain { Yes, No, WithoutWaiting };

// What a test changes of the harness's world.
struct HarnessOptions {
  // The folder of the web view's data and the window's preferences; one that
  // outlives the harness makes a second harness a restart of the first.
  // Empty: a temporary folder of the harness's own.
  std::filesystem::path data = {};
  // The hosted host's port, if not the test server's https port (a port where
  // nothing listens, say).
  std::string hosted_port = {};
  // Trust the system's store, which knows nothing of the test certificate.
  bool system_trust = false;
  // Sees the scratch folder (webdata/ and cache/ are the web view's) before
  // the shell starts.
  std::function<void(const std::filesystem::path&)> before_start = {};
};

// The test server's certificate, trusted for its two hosts.
inline std::shared_ptr<const TlsTrust> test_server_trust() {
  return std::make_shared<PinnedCertificateTrust>(
      env_or_empty("QM_SHELL_TEST_CERT"),
      std::vector<std::string>{"app.localhost", "other.localhost"});
}

class ShellHarness {
 public:
  explicit ShellHarness(std::span<const CommandRow> table = command_table(),
                        AudioDeviceLayer* audio = nullptr, OpenMain open_main = OpenMain::Yes,
                        const HarnessOptions& options = {})
      : settings_(settings_for_test_server(options.hosted_port)),
        data_dir_(temp_.path() / "data" / settings_.identifier),
        recordings_(data_dir_),
        permissions_(*resolve_permissions(
            main_capability(settings_.remote_permission_pattern, command_names()),
            known_permissions(command_names()))),
        surface_({state_, holds_, recordings_, audio_, updates_, sleep_}, tasks_, table, &mixing_) {
    if (audio != nullptr) audio_.use(*audio);
    // As the app asks: the session manager, else logind (both stand-ins on
    // the private bus run_shell_tests.sh starts).
    sleep_.add("session manager", std::make_unique<GtkSleepInhibitor>());
    sleep_.add("logind", std::make_unique<LogindSleepInhibitor>(settings_.product_name));
    if (options.before_start) options.before_start(temp_.path());
    const std::filesystem::path data = options.data.empty() ? temp_.path() : options.data;
    auto shell = WebKitShell::create(WebKitShellConfig{
        settings_, permissions_, surface_, data / "webdata", temp_.path() / "cache",
        options.system_trust ? std::make_shared<SystemTlsTrust>() : test_server_trust(),
        data / kWindowPreferencesFileName});
    if (!shell) {
      ADD_FAILURE() << shell.error();
      return;
    }
    shell_ = std::move(*shell);
    if (open_main == OpenMain::No) return;
    const auto created = create_main_window(*shell_, settings_);
    EXPECT_TRUE(created.has_value());
    if (open_main == OpenMain::Yes) {
      EXPECT_TRUE(wait_for_page("main", hosted("/")));
    }
  }

  ~ShellHarness() {
    shell_.reset();
    // Let the windows' teardown run before the next test starts its own.
    spin_for(std::chrono::milliseconds(50));
  }

  ShellHarness(const ShellHarness&) = delete;
  ShellHarness& operator=(const ShellHarness&) = delete;

  WebKitShell& shell() { return *shell_; }
  const std::filesystem::path& scratch() const { return temp_.path(); }
  const Settings& settings() const { return settings_; }
  AudioCaptureState& state() { return state_; }
  const RecordingsRoot& recordings() const { return recordings_; }
  WebKitWebView* view(std::string_view label = "main") { return shell_->web_view(label); }

  std::string hosted(std::string_view path) const {
    return "https://" + settings_.hosted_host + std::string(path);
  }
  static std::string other_host(std::string_view path) {
    return "https://other.localhost:" + env_or_empty("QM_SHELL_TEST_HTTPS_PORT") +
           std::string(path);
  }
  static std::string plain_http(std::string_view path) {
    return "http://app.localhost:" + env_or_empty("QM_SHELL_TEST_HTTP_PORT") + std::string(path);
  }

  // A window outside the main window's policy: every navigation allowed.
  bool open_window(const std::string& label, const std::string& url) {
    WindowSpec spec{label, url, label, 900, 600, 900, 600};
    const auto created = shell_->create_window(spec, NavigationRules{});
    return created.has_value() && wait_for_page(label, url);
  }

  void close_window(std::string_view label) {
    gtk_widget_destroy(GTK_WIDGET(shell_->window(label)));
    spin_for(std::chrono::milliseconds(50));
  }

  // Runs the main loop until `done` holds or the time is up.
  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }

  static void spin_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

  std::string uri(std::string_view label = "main") {
    WebKitWebView* v = view(label);
    const char* u = v != nullptr ? webkit_web_view_get_uri(v) : nullptr;
    return u != nullptr ? u : "";
  }

  bool wait_for_page(std::string_view label, const std::string& url) {
    return wait_until([&] {
      WebKitWebView* v = view(label);
      return v != nullptr && uri(label) == url && !webkit_web_view_is_loading(v);
    });
  }

  // Runs an async function body in the page's world of the window's main
  // frame and gives back its JSON-encoded value, or the failure.
  JsResult js(const std::string& body, std::string_view label = "main") {
    struct Call {
      bool done = false;
      JsResult result;
    };
    // Shared with the callback: a call that timed out may still answer later.
    auto call = std::make_shared<Call>();
    // Serialised in the page: JSON.stringify keeps the keys in their order.
    const std::string wrapped =
        "const value = await (async () => {" + body + "})(); return String(JSON.stringify(value));";
    webkit_web_view_call_async_javascript_function(
        view(label), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<std::shared_ptr<Call>> owned(
              static_cast<std::shared_ptr<Call>*>(data));
          auto& c = **owned;
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            c.result = {false, error != nullptr ? error->message : "failed"};
            g_clear_error(&error);
          } else {
            char* json = jsc_value_to_string(value);
            c.result = {true, json != nullptr ? json : "undefined"};
            g_free(json);
            g_object_unref(value);
          }
          c.done = true;
        },
        new std::shared_ptr<Call>(call));
    if (!wait_until([&] { return call->done; }, std::chrono::seconds(120)))
      return {false, "timed out"};
    return call->result;
  }

  // A bridge call from the window's main frame: {"ok":VALUE} or
  // {"error":REASON,"type":TYPEOF_REASON}.
  std::string invoke(std::string_view name, std::string_view args_js = "undefined",
                     std::string_view label = "main") {
    const std::string body = "try { return {ok: await window.__QUILLMARK__.invoke('" +
                             std::string(name) + "', " + std::string(args_js) +
                             ")}; } catch (e) { return {error: e, type: typeof e}; }";
    const JsResult result = js(body, label);
    return result.ok ? result.json : "script failed: " + result.json;
  }

  static std::vector<std::string> opened() {
    std::ifstream in(env_or_empty("QM_SHELL_TEST_OPENED_LOG"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static bool was_opened(const std::string& url) {
    const auto all = opened();
    return std::find(all.begin(), all.end(), url) != all.end();
  }

  // A real click, as the user's pointer makes it, at a point of the view (CSS
  // pixels of the main frame): the page sees trusted events and WebKit a
  // user gesture.
  void click_at(double x, double y, std::string_view label = "main") {
    GtkWidget* widget = GTK_WIDGET(view(label));
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.x = x;
        event->motion.y = y;
        event->motion.time = GDK_CURRENT_TIME;
      } else {
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.time = GDK_CURRENT_TIME;
      }
      gdk_event_set_device(event, pointer);
      gtk_widget_event(widget, event);
      gdk_event_free(event);
      spin_for(std::chrono::milliseconds(20));
    }
  }

  // Clicks the middle of the element `selector` of the main frame's
  // document, or of the document of its same-origin frame `frame_selector`.
  bool click(const std::string& selector, const std::string& frame_selector = "") {
    const std::string find =
        frame_selector.empty()
            ? "const el = document.querySelector(" + js_text(selector) + "); const dx = 0, dy = 0;"
            : "const f = document.querySelector(" + js_text(frame_selector) +
                  ");"
                  "const fr = f.getBoundingClientRect();"
                  "const dx = fr.left + f.clientLeft, dy = fr.top + f.clientTop;"
                  "const el = f.contentDocument.querySelector(" +
                  js_text(selector) + ");";
    const JsResult where = js(find +
                              "if (!el) return null; el.scrollIntoView({block: 'center'});"
                              "const r = el.getBoundingClientRect();"
                              "return [dx + r.left + r.width / 2, dy + r.top + r.height / 2];");
    if (!where.ok || where.json == "null") return false;
    const auto point = nlohmann::json::parse(where.json);
    click_at(point[0].get<double>(), point[1].get<double>());
    return true;
  }

  // `text` %-escaped for a URL's query.
  static std::string uri_escape(const std::string& text) {
    char* escaped = g_uri_escape_string(text.c_str(), nullptr, TRUE);
    std::string out = escaped;
    g_free(escaped);
    return out;
  }

  static std::string js_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
  }

  // Requests the test server saw for exactly `path` (with its query), from
  // the window ("window") or the fake browser ("browser").
  static int requests(std::string_view client, std::string_view path) {
    std::ifstream in(env_or_empty("QM_SHELL_TEST_REQUESTS_LOG"));
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string who, method, host, target;
      fields >> who >> method >> host >> target;
      if (who == client && target == path) ++count;
    }
    return count;
  }

  // Saves the whole screen (windows and dialogs) under the test output folder.
  static void screenshot_screen(const std::string& name) {
    const std::string dir = env_or_empty("QM_SHELL_TEST_SCREENSHOTS");
    if (dir.empty()) return;
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    if (shot == nullptr) return;
    gdk_pixbuf_save(shot, (dir + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }

  // Saves what the window shows under the test output folder.
  void screenshot(const std::string& name, std::string_view label = "main") {
    const std::string dir = env_or_empty("QM_SHELL_TEST_SCREENSHOTS");
    if (dir.empty()) return;
    bool done = false;
    struct Shot {
      bool* done;
      std::string path;
    } shot{&done, dir + "/" + name + ".png"};
    webkit_web_view_get_snapshot(
        view(label), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto& s = *static_cast<Shot*>(data);
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (surface != nullptr) {
            cairo_surface_write_to_png(surface, s.path.c_str());
            cairo_surface_destroy(surface);
          }
          *s.done = true;
        },
        &shot);
    wait_until([&] { return done; }, std::chrono::seconds(10));
  }

 private:
  TempDir temp_;
  Settings settings_;
  FixedLocalDataDir data_dir_;
  RecordingsRoot recordings_;
  AudioCaptureState state_;
  RecordingHolds holds_;
  SwitchableAudio audio_;
  NoUpdateService updates_;
  SleepInhibitors sleep_;
  TaskRuntime tasks_;
  TaskRuntime mixing_{1};
  ResolvedPermissions permissions_;
  CommandSurface surface_;
  std::unique_ptr<WebKitShell> shell_;
};

}  // namespace quillmark::testing
