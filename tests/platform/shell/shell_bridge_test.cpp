/*
 * Drives a real shell window through ShellHarness and checks how it opens and what its page may
 * call. Each test builds its own harness, sends commands with invoke() or runs script with js(),
 * and compares the JSON text that comes back. The refusal tests share refused(), which tells a
 * denied command from other errors. Between them they vary the command name, the frame's origin,
 * the page's origin and the window's label, since a grant depends on all of these.
 */
#include <gtest/gtest.h>

#include "shell_harness.hpp"

namespace quillmark::testing {
namespace {

TEST(ShellWindow, OpensMainOnTheHostedOrigin) {
  ShellHarness h;
  EXPECT_EQ(h.uri(), h.hosted("/"));
  GtkWindow* window = h.shell().window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Quillmark");
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  // Smaller than the minimum is not possible.
  gtk_window_resize(window, 400, 300);
  // A resize takes effect only once the main loop has handled it. Read at once, the size could
  // still be 1280x800, which would pass both checks below without testing the minimum.
  ShellHarness::spin_for(std::chrono::milliseconds(200));
  gtk_window_get_size(window, &width, &height);
  EXPECT_GE(width, 900);
  EXPECT_GE(height, 600);
  h.screenshot("main-window");
}

TEST(ShellBridge, HostedPageCallsCommandsAndGrantedServices) {
  ShellHarness h;
  EXPECT_EQ(h.invoke("get_app_version"), R"({"ok":"0.6.2"})");
  // The same answer with arguments as without: this command tolerates input it has no use for.
  EXPECT_EQ(h.invoke("get_app_version", "{id: 1, extra: [1,2]}"), R"({"ok":"0.6.2"})");
  EXPECT_EQ(h.invoke("os.platform"), R"({"ok":"linux"})");
  EXPECT_EQ(h.invoke("window.title"), R"({"ok":"Quillmark"})");
  EXPECT_NE(h.invoke("os.version").find(R"({"ok":")"), std::string::npos);
  EXPECT_NE(h.invoke("window.inner_size").find(R"("width":)"), std::string::npos);
  EXPECT_NE(h.invoke("get_audio_capture_status").find(R"({"ok":{)"), std::string::npos);
  // Granted but meaningless here: a clear error, after the check.
  EXPECT_EQ(h.invoke("window.activity_name"),
            R"({"error":"window.activity_name is not available on Linux.","type":"string"})");
  // No notification daemon in the test world: shown, or a plain error.
  const std::string note = h.invoke("notification.notify", "{title: 'Recording', body: 'Saved'}");
  EXPECT_TRUE(note == R"({"ok":null})" ||
              note.find(R"({"error":"Could not show the notification)") == 0)
      << note;
}

}  // namespace
}  // namespace quillmark::testing

namespace quillmark::testing {
namespace {

constexpr const char* kRefused = "not allowed on window";

// All three fragments must be present, so an error from a granted command does not count. The
// "window.activity_name is not available on Linux." answer fails on the first one, because its
// message does not start with "command ".
bool refused(const std::string& answer) {
  return answer.find(R"("error":"command )") != std::string::npos &&
         answer.find(kRefused) != std::string::npos &&
         answer.find(R"("type":"string")") != std::string::npos;
}

TEST(ShellBridge, RefusesWhatTheManifestDoesNotGrant) {
  ShellHarness h;
  // "Get_App_Version" differs from a granted name only in case, so names must match exactly.
  for (const char* name :
       {"os.hostname", "window.set_title", "window.close", "opener.open_url", "updater.check",
        "updater.install", "Get_App_Version", "no_such_command", ""}) {
    EXPECT_TRUE(refused(h.invoke(name))) << name << " " << h.invoke(name);
  }
  // The window stays as it was.
  EXPECT_EQ(h.invoke("window.title"), R"({"ok":"Quillmark"})");
}

TEST(ShellBridge, FramesGetTheGrantsOfTheirOwnOrigin) {
  ShellHarness h;
  const std::string setup =
      "window.frameAnswers = {};"
      "addEventListener('message', (e) => { window.frameAnswers[e.data.frame] = e.data; });"
      "const add = (src, sandbox) => { const f = document.createElement('iframe');"
      "  if (sandbox !== null) f.setAttribute('sandbox', sandbox); f.src = src;"
      "  document.body.appendChild(f); };"
      "add('" +
      h.hosted("/frame.html#same") +
      "', null);"
      "add('" +
      ShellHarness::other_host("/frame.html#cross") +
      "', null);"
      "add('" +
      h.hosted("/frame.html#sandboxed") +
      "', 'allow-scripts');"
      "return true;";
  ASSERT_TRUE(h.js(setup).ok);
  // Answers are keyed by frame name, so 3 means three different frames have replied; a repeated
  // message would only overwrite its own entry.
  ASSERT_TRUE(ShellHarness::wait_until(
      [&] { return h.js("return Object.keys(window.frameAnswers).length").json == "3"; }));
  EXPECT_EQ(h.js("return window.frameAnswers.same.ok").json, R"("0.6.2")");
  const std::string cross = h.js("return window.frameAnswers.cross.error").json;
  const std::string sandboxed = h.js("return window.frameAnswers.sandboxed.error").json;
  EXPECT_NE(cross.find(kRefused), std::string::npos) << cross;
  // This frame's address is on the hosted origin, but a sandbox without allow-same-origin gives it
  // an opaque origin, so it gets no grants.
  EXPECT_NE(sandboxed.find(kRefused), std::string::npos) << sandboxed;
  // The page's own frames load where they are: nothing replaced the main
  // frame and nothing went to the browser.
  EXPECT_EQ(h.uri(), h.hosted("/"));
  EXPECT_FALSE(ShellHarness::was_opened(ShellHarness::other_host("/frame.html#cross")));
  h.screenshot("frames");
}

TEST(ShellBridge, LocalPageHasTheHostedGrantsAndOtherPagesNone) {
  // No main window yet: the test picks the first page itself.
  ShellHarness h(command_table(), nullptr, OpenMain::No);
  const std::string local = std::string(kLocalOrigin) + "/index.html";
  ASSERT_TRUE(h.open_window("main", local));
  h.screenshot("local-page");
  EXPECT_EQ(h.invoke("get_app_version"), R"({"ok":"0.6.2"})");
  EXPECT_EQ(h.invoke("os.platform"), R"({"ok":"linux"})");
  EXPECT_TRUE(refused(h.invoke("os.hostname")));
  EXPECT_TRUE(refused(h.invoke("window.set_title")));
  h.close_window("main");

  // Same label, different origin: only the page's address can cause these refusals.
  ASSERT_TRUE(h.open_window("main", ShellHarness::plain_http("/index.html")));
  EXPECT_TRUE(refused(h.invoke("get_app_version")));
  EXPECT_TRUE(refused(h.invoke("os.platform")));
  h.close_window("main");

  // The reverse case: the hosted origin under another label is refused too.
  ASSERT_TRUE(h.open_window("settings", h.hosted("/")));
  EXPECT_TRUE(refused(h.invoke("get_app_version", "undefined", "settings")));
}

}  // namespace
}  // namespace quillmark::testing
