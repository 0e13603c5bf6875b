#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "platform/shell/webkitgtk/webkit_shell.hpp"
#include "recordings/wav_header.hpp"
#include "shell_harness.hpp"
#include "support/recording_log_sink.hpp"
#include "window/embedded_assets.hpp"
#include "window/window_preferences.hpp"

namespace quillmark::testing {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777U) : 0U;
}

// The cookies the page's own script sees, sorted: "kept=yes; session=yes".
std::string page_cookies(ShellHarness& h) {
  return h.js("return document.cookie.split('; ').filter(Boolean).sort().join('; ')").json;
}

// A cookie with an expiry is there again after a restart (the same data
// folder, a new shell and web process); a session cookie is not. The store
// is private to the user.
TEST(ShellHabits, KeptCookiesSurviveARestartAndSessionCookiesDoNot) {
  TempDir data;
  {
    ShellHarness h(command_table(), nullptr, OpenMain::Yes, {.data = data.path()});
    webkit_web_view_load_uri(h.view(), h.hosted("/set-cookies").c_str());
    ASSERT_TRUE(h.wait_for_page("main", h.hosted("/set-cookies")));
    EXPECT_EQ(page_cookies(h), R"("kept=yes; session=yes")");
  }
  const auto store = data.path() / "webdata" / kCookieFileName;
  ASSERT_TRUE(std::filesystem::exists(store));
  EXPECT_EQ(mode_of(store), 0600U);
  EXPECT_EQ(mode_of(store.parent_path()), 0700U);

  ShellHarness restarted(command_table(), nullptr, OpenMain::Yes, {.data = data.path()});
  EXPECT_EQ(page_cookies(restarted), R"("kept=yes")");
}

// Two seconds of a tone as a WAV file, as a finished recording answers.
std::vector<std::uint8_t> tone_wav() {
  constexpr std::uint64_t kSamples = 32'000;
  const WavHeader header = wav_header(kSamples);
  std::vector<std::uint8_t> wav(header.begin(), header.end());
  for (std::uint64_t i = 0; i < kSamples; ++i) {
    const auto sample = static_cast<std::int16_t>(
        8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16000.0));
    const auto bits = static_cast<std::uint16_t>(sample);
    wav.push_back(static_cast<std::uint8_t>(bits & 0xFFU));
    wav.push_back(static_cast<std::uint8_t>(bits >> 8U));
  }
  return wav;
}

CommandOutcome tone_answer(const CommandServices&, const CommandInputs&) {
  return ByteResult(tone_wav());
}

// The page plays the WAV file a command answers with: its media stack can
// decode and play it (muted: no gesture is needed for that).
TEST(ShellHabits, AWavAnswerPlaysInThePage) {
  static const std::array table = {
      CommandRow{"finish_recording", true, Runs::Inline, tone_answer},
  };
  ShellHarness h(table);
  const JsResult played = h.js(
      "const bytes = await window.__QUILLMARK__.invoke('finish_recording', {id: '1'}, "
      "{binary: true});"
      "const audio = new Audio(URL.createObjectURL(new Blob([bytes], {type: 'audio/wav'})));"
      "audio.muted = true;"
      "try { await audio.play(); } catch (e) { return {failed: String(e), error: audio.error && "
      "audio.error.code}; }"
      "const start = audio.currentTime;"
      "await new Promise((r) => setTimeout(r, 700));"
      "return {advanced: audio.currentTime - start > 0.2, duration: Math.round(audio.duration)};");
  ASSERT_TRUE(played.ok) << played.json;
  EXPECT_EQ(played.json, R"({"advanced":true,"duration":2})");
}

// A port where nothing listens.
std::string closed_port() {
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any, FALSE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  return std::to_string(port);
}

bool showing_offline_page(ShellHarness& h) {
  const std::string offline = std::string(kLocalOrigin) + std::string(kOfflinePagePath);
  return h.uri().starts_with(offline) && !webkit_web_view_is_loading(h.view());
}

// Each cause of a failed load: the offline page says which, and the log
// holds one warning that names the address.
TEST(ShellHabits, EachFailedLoadShowsItsOwnOfflineTextAndOneWarning) {
  const struct {
    const char* name;
    HarnessOptions options;
    const char* path;  // loaded after the root, or nothing: the root fails
    const char* reason;
    const char* title;
  } cases[] = {
      {"unreachable",
       {.hosted_port = closed_port()},
       nullptr,
       "unreachable",
       "Quillmark could not reach the service"},
      {"certificate",
       {.system_trust = true},
       nullptr,
       "certificate",
       "The service\u2019s identity could not be verified"},
      {"server-error", {}, "/status/500", "server-error", "The service is having a problem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLogSink log(/*debug=*/false);
    ShellHarness h(command_table(), nullptr,
                   c.path != nullptr ? OpenMain::Yes : OpenMain::WithoutWaiting, c.options);
    const std::string failing = h.hosted(c.path != nullptr ? c.path : "/");
    if (c.path != nullptr) webkit_web_view_load_uri(h.view(), failing.c_str());
    ASSERT_TRUE(ShellHarness::wait_until([&] { return showing_offline_page(h); })) << h.uri();
    ShellHarness::spin_for(std::chrono::milliseconds(300));
    h.screenshot(std::string("offline-") + c.name);
    EXPECT_EQ(h.js("return document.body.dataset.reason").json, ShellHarness::js_text(c.reason));
    EXPECT_EQ(h.js("return document.querySelector('h1').textContent").json,
              ShellHarness::js_text(c.title));
    std::vector<std::string> warnings;
    for (const LoggedLine& line : log.lines()) {
      if (line.level == LogLevel::Warning) warnings.push_back(line.message);
    }
    ASSERT_EQ(warnings.size(), 1U) << ::testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find("page " + failing + " did not load"), std::string::npos)
        << warnings[0];
  }
}

// The network monitor says the network is back: the offline page gives
// way to the hosted app without a click.
TEST(ShellHabits, TheOfflinePageRetriesWhenTheNetworkComesBack) {
  const std::filesystem::path down = env_or_empty("QM_SHELL_TEST_DOWN_FLAG");
  std::ofstream(down) << "down\n";
  ShellHarness h(command_table(), nullptr, OpenMain::WithoutWaiting);
  ASSERT_TRUE(ShellHarness::wait_until([&] { return showing_offline_page(h); })) << h.uri();
  std::filesystem::remove(down);
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  EXPECT_TRUE(h.wait_for_page("main", h.hosted("/"))) << h.uri();
}

void press_keys(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window), event);
  gdk_event_free(event);
  ShellHarness::spin_for(std::chrono::milliseconds(20));
}

// Ctrl+plus and Ctrl+minus step the page zoom, Ctrl+0 resets it, and the
// level is there again after a restart.
TEST(ShellHabits, KeysZoomThePageAndTheLevelIsKept) {
  TempDir data;
  {
    ShellHarness h(command_table(), nullptr, OpenMain::Yes, {.data = data.path()});
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(h.view()), 1.0);
    const struct {
      guint keyval;
      GdkModifierType state;
      double zoom;
    } presses[] = {
        {GDK_KEY_plus, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), 1.1},
        {GDK_KEY_equal, GDK_CONTROL_MASK, 1.25},
        {GDK_KEY_KP_Add, GDK_CONTROL_MASK, 1.5},
        {GDK_KEY_minus, GDK_CONTROL_MASK, 1.25},
        {GDK_KEY_plus, GDK_SHIFT_MASK, 1.25},  // no Ctrl: the page's key
        {GDK_KEY_0, GDK_CONTROL_MASK, 1.0},
        {GDK_KEY_KP_Subtract, GDK_CONTROL_MASK, 0.9},
        {GDK_KEY_plus, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), 1.0},
        {GDK_KEY_plus, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), 1.1},
    };
    for (const auto& p : presses) {
      press_keys(h.shell().window("main"), p.keyval, p.state);
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(h.view()), p.zoom) << p.keyval;
    }
  }
  EXPECT_DOUBLE_EQ(load_window_preferences(data.path() / kWindowPreferencesFileName).zoom, 1.1);
  ShellHarness restarted(command_table(), nullptr, OpenMain::Yes, {.data = data.path()});
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(restarted.view()), 1.1);
}

// What the context menu offers, by stock action, for a right click at the
// middle of `selector`; an empty set when no menu shows.
std::set<WebKitContextMenuAction> context_menu_at(ShellHarness& h, const std::string& selector) {
  struct Seen {
    bool shown = false;
    std::set<WebKitContextMenuAction> actions;
  } seen;
  // After the window's own handler; TRUE: no menu pops up over the test.
  const gulong handler = g_signal_connect_after(
      h.view(), "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                     gpointer data) -> gboolean {
        auto& s = *static_cast<Seen*>(data);
        for (GList* n = webkit_context_menu_get_items(menu); n != nullptr; n = n->next) {
          s.actions.insert(
              webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(n->data)));
        }
        s.shown = true;
        return TRUE;
      }),
      &seen);
  const JsResult where =
      h.js("const r = document.querySelector(" + ShellHarness::js_text(selector) +
           ").getBoundingClientRect();"
           "return [r.left + r.width / 2, r.top + r.height / 2];");
  if (where.ok) {
    const auto point = nlohmann::json::parse(where.json);
    GtkWidget* widget = GTK_WIDGET(h.view());
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      event->button.x = point[0].get<double>();
      event->button.y = point[1].get<double>();
      event->button.button = 3;
      event->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(
          event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_widget_event(widget, event);
      gdk_event_free(event);
    }
    ShellHarness::wait_until([&] { return seen.shown; }, std::chrono::seconds(5));
  }
  g_signal_handler_disconnect(h.view(), handler);
  return seen.actions;
}

// The context menu is an app's: no history, Stop, Reload or new windows;
// copying a link and editing text stay.
TEST(ShellHabits, TheContextMenuHasNoBrowserNavigation) {
  ShellHarness h;
  ASSERT_TRUE(h.js("document.body.insertAdjacentHTML('beforeend', "
                   "'<p><a id=\"habit-link\" href=\"/other.html\">a link</a></p>"
                   "<p><input id=\"habit-input\" value=\"text\"></p>'); return true;")
                  .ok);
  const std::set<WebKitContextMenuAction> browser_items = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW};
  const struct {
    const char* selector;
    WebKitContextMenuAction kept;
  } cases[] = {
      {"#habit-link", WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
      {"#habit-input", WEBKIT_CONTEXT_MENU_ACTION_PASTE},
  };
  for (const auto& c : cases) {
    const auto actions = context_menu_at(h, c.selector);
    EXPECT_TRUE(actions.contains(c.kept)) << c.selector;
    for (const auto action : browser_items) {
      EXPECT_FALSE(actions.contains(action)) << c.selector << " offers " << action;
    }
  }
}

// The window carries its icon at every size the package installs.
TEST(ShellHabits, TheWindowHasItsIconAtEveryInstalledSize) {
  ShellHarness h;
  GList* icons = gtk_window_get_icon_list(h.shell().window("main"));
  std::vector<int> sizes;
  for (GList* n = icons; n != nullptr; n = n->next) {
    auto* pixbuf = GDK_PIXBUF(n->data);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    sizes.push_back(gdk_pixbuf_get_width(pixbuf));
  }
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256, 512}));
}

}  // namespace
}  // namespace quillmark::testing
