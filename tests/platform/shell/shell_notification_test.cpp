/*
 * Drives the shell window through ShellHarness and checks web notifications from both ends. Page
 * script run with h.js raises and closes them, and the desktop's side is read back from the JSON
 * lines of a test notification service. user_does completes the circle by telling that service,
 * over the session bus, to act as the user would. Page events and recorded lines arrive in their
 * own time, so the tests poll for them before they compare fields.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "shell_harness.hpp"

namespace quillmark::testing {
namespace {

// What the test notification service recorded, one JSON value a line.
std::vector<nlohmann::json> received() {
  // Opened anew on each call, so callers can poll. While the file does not exist the stream yields
  // no lines and the result is empty, not an error.
  std::ifstream in(env_or_empty("QM_SHELL_TEST_NOTIFICATIONS") + "/notifications.jsonl");
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The notification the service was given with this summary, if any.
std::optional<nlohmann::json> shown(const std::string& summary) {
  // The first match wins, so each notification in these tests has a summary of its own. Lines that
  // record a close carry no summary, hence contains() before the lookup: operator[] on a const
  // object needs the key to be there.
  for (const auto& line : received()) {
    if (line.contains("summary") && line["summary"] == summary) return line;
  }
  return std::nullopt;
}

// Compares whole objects: a recorded line with one more key does not match, while the order of
// keys makes no difference.
bool has_line(const nlohmann::json& wanted) {
  const auto all = received();
  return std::find(all.begin(), all.end(), wanted) != all.end();
}

// Acts as the user on the desktop: "Click" or "Dismiss" one notification.
void user_does(const char* what, std::uint32_t id) {
  GError* error = nullptr;
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  // The call takes over the floating "(u)" variant, so it is not released here. A null reply type
  // accepts whatever the service returns, and the wait ends after 5000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.quillmark.TestNotifications", what, g_variant_new("(u)", id), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_NE(reply, nullptr) << (error != nullptr ? error->message : "");
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
}

TEST(ShellNotifications, PageNotificationsReachTheDesktopAsTheApps) {
  ShellHarness h;
  const std::string title = "Recording saved";
  // The listeners are added in the same script turn that creates the notification, so its show
  // event cannot be missed. window.note keeps the object reachable for the later events. The title
  // is pasted between single quotes and must contain none.
  ASSERT_TRUE(h.js("window.events = [];"
                   "const n = new Notification('" +
                   title +
                   "', {body: 'Weekly sync, 42 minutes'});"
                   "for (const e of ['show', 'click', 'close', 'error']) n.addEventListener(e, () "
                   "=> events.push(e));"
                   "window.note = n; return true;")
                  .ok);
  ASSERT_TRUE(ShellHarness::wait_until([&] { return shown(title).has_value(); }));
  nlohmann::json note = *shown(title);
  SCOPED_TRACE(note.dump());
  EXPECT_EQ(note["app_name"], "Quillmark");
  EXPECT_EQ(note["app_icon"], h.settings().package_name);
  EXPECT_EQ(note["desktop_entry"], h.settings().identifier);
  EXPECT_EQ(note["body"], "Weekly sync, 42 minutes");
  EXPECT_EQ(note["image"], nlohmann::json::parse(R"({"width":32,"height":32})"));
  EXPECT_NE(std::find(note["actions"].begin(), note["actions"].end(), "default"),
            note["actions"].end());
  // Comparing the whole list as text checks order and count too: a second show or an added error
  // would fail.
  EXPECT_TRUE(ShellHarness::wait_until([&] { return h.js("return events").json == R"(["show"])"; }))
      << h.js("return events").json;
  const std::string shots = env_or_empty("QM_SHELL_TEST_SCREENSHOTS");
  if (!shots.empty()) {
    // The picture is named after the notification's id, so id 7 is read from 7.png.
    std::filesystem::copy_file(env_or_empty("QM_SHELL_TEST_NOTIFICATIONS") + "/" +
                                   std::to_string(note["id"].get<int>()) + ".png",
                               shots + "/notification.png",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The user clicks it: the page hears the click, then the close.
  user_does("Click", note["id"].get<std::uint32_t>());
  EXPECT_TRUE(ShellHarness::wait_until([&] {
    return h.js("return events").json == R"(["show","click","close"])";
  })) << h.js("return events").json;

  // The page closes one: it leaves the desktop.
  ASSERT_TRUE(h.js("window.second = new Notification('Second'); return true;").ok);
  ASSERT_TRUE(ShellHarness::wait_until([&] { return shown("Second").has_value(); }));
  // A recorded line says that the service has the notification, not that the page has heard of it,
  // so some time passes before close().
  ShellHarness::spin_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(h.js("window.second.close(); return true;").ok);
  const auto second = (*shown("Second"))["id"];
  EXPECT_TRUE(ShellHarness::wait_until([&] {
    return has_line({{"closed", second}, {"by", "call"}});
  }));

  // The bridge's own notification operation reaches the same service, as the app.
  EXPECT_EQ(h.invoke("notification.notify", "{title: 'Bridge', body: 'hello'}"), R"({"ok":null})");
  // Read without polling: the line must be there once the bridge has answered.
  ASSERT_TRUE(shown("Bridge").has_value());
  EXPECT_EQ((*shown("Bridge"))["app_name"], "Quillmark");
}

TEST(ShellNotifications, PermissionFollowsTheTableForEachFramesOrigin) {
  ShellHarness h;
  EXPECT_EQ(h.js("return [Notification.permission, await Notification.requestPermission()]").json,
            R"(["granted","granted"])");
  // One page is loaded three times, told apart by its fragment. The message listener is in place
  // before the first frame is added, so no answer is lost. The sandboxed frame comes from the
  // hosted origin, but without allow-same-origin it gets an opaque one.
  const std::string setup =
      "window.frameAnswers = {};"
      "addEventListener('message', (e) => { window.frameAnswers[e.data.where] = e.data; });"
      "const add = (src, sandbox) => { const f = document.createElement('iframe');"
      "  if (sandbox !== null) f.setAttribute('sandbox', sandbox); f.src = src;"
      "  document.body.appendChild(f); };"
      "add('" +
      h.hosted("/notify-frame.html#same") +
      "', null);"
      "add('" +
      ShellHarness::other_host("/notify-frame.html#cross") +
      "', null);"
      "add('" +
      h.hosted("/notify-frame.html#sandboxed") +
      "', 'allow-scripts');"
      "return true;";
  ASSERT_TRUE(h.js(setup).ok);
  // Answers are keyed by frame, so 3 means that each frame has reported, not that one reported
  // three times.
  ASSERT_TRUE(ShellHarness::wait_until(
      [&] { return h.js("return Object.keys(window.frameAnswers).length").json == "3"; }));
  EXPECT_EQ(
      h.js("const a = window.frameAnswers.same; return [a.permission, a.asked, a.outcome]").json,
      R"(["granted","granted","show"])");
  for (const char* where : {"cross", "sandboxed"}) {
    // Whatever outcome a refused frame reports, other than show, counts as not shown.
    const std::string answer =
        h.js(std::string("const a = window.frameAnswers.") + where +
             "; return [a.permission, a.asked, a.outcome === 'show' ? 'show' : 'not shown']")
            .json;
    EXPECT_EQ(answer, R"(["denied","denied","not shown"])") << where;
  }
  // This frame's line proves that notifications from frames do get recorded, which gives the two
  // absences below their meaning.
  EXPECT_TRUE(shown("from same").has_value());
  EXPECT_FALSE(shown("from cross").has_value());
  EXPECT_FALSE(shown("from sandboxed").has_value());
}

}  // namespace
}  // namespace quillmark::testing
