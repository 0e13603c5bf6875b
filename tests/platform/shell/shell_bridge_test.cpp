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
  ShellHarness::spin_for(std::chrono::milliseconds(200));
  gtk_window_get_size(window, &width, &height);
  EXPECT_GE(width, 900);
  EXPECT_GE(height, 600);
  h.screenshot("main-window");
}

TEST(ShellBridge, HostedPageCallsCommandsAndGrantedServices) {
  ShellHarness h;
  EXPECT_EQ(h.invoke("get_app_version"), R"({"ok":"0.6.2"})");
  EXPECT_EQ(h.invoke("get_app_version", "{id: 1, extra: [1,2]}"), R"({"ok":"0.6.2"})");
  EXPECT_EQ(h.invoke("os.platform"), R"({"ok":"linux"})");
  EXPECT_EQ(h.invoke("window.title"), R"({"ok":"Quillmark"})");
  EXPECT_NE(h.invoke("os.version").find(R"({"ok":")"), std::string::npos);
  EXPECT_NE(h.invoke("window.inner_size").find(R"("width":)"), std::string::npos);
  EXPECT_NE(h.invoke("get_audio_capture_status").find(R"({"ok":{)"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::testing
