#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/audio/pulseaudio/pulseaudio_device_layer.hpp"
#include "quillmark/build_settings.hpp"
#include "shell_harness.hpp"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// The save dialog on screen, if one is.
GtkFileChooser* save_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The umask the test process started with, read before any window sets its
// own.
const mode_t kStartUmask = [] {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}();

fs::path downloads() {
  return env_or_empty("QM_SHELL_TEST_DOWNLOADS");
}

std::size_t files_in_downloads() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(downloads()), fs::directory_iterator{}));
}

// The demo page's own "Save WAV", clicked by the user after a recording:
// a save dialog in the downloads folder with the suggested name, and the
// file where the user said.
TEST(ShellDownloads, DemoPageSaveWavAsksWhereToSave) {
  if (env_or_empty("PULSE_SERVER").empty()) GTEST_SKIP() << "no test audio server";
  PulseAudioDeviceLayer audio{{"Quillmark", "io.example.quillmark", "quillmark", "9.9.9"}};
  ShellHarness h(command_table(), &audio);
  ASSERT_TRUE(h.js("location.href = '/demo/'; return true;").ok);
  ASSERT_TRUE(h.wait_for_page("main", h.hosted("/demo/")));
  ASSERT_TRUE(ShellHarness::wait_until(
      [&] {
        return h.js("return document.getElementById('version').textContent").json ==
               "\"" + std::string(build::kVersion) + "\"";
      },
      std::chrono::seconds(10)))
      << h.js("return document.getElementById('version').textContent").json;
  ASSERT_TRUE(h.click("#record"));
  ASSERT_TRUE(ShellHarness::wait_until(
      [&] { return h.js("return document.body.dataset.state").json == R"("recording")"; }));
  ShellHarness::spin_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(h.click("#record"));
  ASSERT_TRUE(ShellHarness::wait_until([&] {
    return h.js("return document.body.dataset.lastWavBytes !== undefined").json == "true";
  }));
  const std::size_t wav_bytes =
      std::stoul(nlohmann::json::parse(h.js("return document.body.dataset.lastWavBytes").json)
                     .get<std::string>());

  ASSERT_TRUE(h.click("#download"));
  ASSERT_TRUE(
      ShellHarness::wait_until([] { return save_dialog() != nullptr; }, std::chrono::seconds(20)));
  GtkFileChooser* dialog = save_dialog();
  ShellHarness::spin_for(std::chrono::milliseconds(800));  // drawn before the picture
  ShellHarness::screenshot_screen("save-dialog");
  char* name = gtk_file_chooser_get_current_name(dialog);
  char* folder = gtk_file_chooser_get_current_folder(dialog);
  // The page names the file after the meeting's date: meeting-YYYY-MM-DD-HHMM.wav.
  const std::string suggested = name != nullptr ? name : "";
  EXPECT_TRUE(std::regex_match(suggested, std::regex(R"(meeting-\d{4}-\d{2}-\d{2}-\d{4}\.wav)")))
      << suggested;
  EXPECT_EQ(fs::path(folder != nullptr ? folder : ""), downloads());
  g_free(name);
  g_free(folder);

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const fs::path saved = downloads() / (suggested.empty() ? "meeting.wav" : suggested);
  EXPECT_TRUE(ShellHarness::wait_until([&] {
    std::error_code ignored;
    return fs::file_size(saved, ignored) == wav_bytes &&
           !fs::exists(saved.string() + ".wkdownload");
  })) << saved;
  std::ifstream in(saved, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "RIFF");
  // As any program of the user's leaves a new file, though the window's own
  // processes write theirs for the user alone.
  // (Set once WebKit says the download finished, which may come after the
  // file is in place.)
  const auto user_mode = static_cast<fs::perms>(0666 & ~kStartUmask);
  EXPECT_TRUE(ShellHarness::wait_until(
      [&] { return (fs::status(saved).permissions() & fs::perms::all) == user_mode; },
      std::chrono::seconds(5)))
      << std::oct << static_cast<unsigned>(fs::status(saved).permissions());
  fs::remove(saved);

  // Saved: the page offers to delete the recording it came from, and the
  // offer does.
  const fs::path kept = *h.recordings().dir();
  ASSERT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator{}), 1);
  ASSERT_TRUE(ShellHarness::wait_until([&] {
    return h.js("return document.getElementById('saved-offer').hidden").json == "false";
  }));
  ASSERT_TRUE(h.click("#delete-saved"));
  // The page asks first.
  ASSERT_TRUE(ShellHarness::wait_until([&] {
    return h.js("return document.getElementById('confirm-delete').open").json == "true";
  }));
  ASSERT_TRUE(h.click("#confirm-delete button[value=delete]"));
  EXPECT_TRUE(ShellHarness::wait_until([&] {
    return fs::directory_iterator(kept) == fs::directory_iterator{} &&
           h.js("return document.querySelectorAll('#recordings li').length").json == "0";
  }));
}

// Any frame's download, and one the main frame starts without a user's
// gesture, is refused before a byte is written; the main frame's own
// attachment, asked for by the user, asks where to save it.
TEST(ShellDownloads, FramesAndUnaskedDownloadsWriteNothing) {
  ShellHarness h;
  ASSERT_EQ(files_in_downloads(), 0U);
  const std::string frames = "<iframe src='" + h.hosted("/attachment.txt") +
                             "'></iframe>"
                             "<iframe id=links width=320 height=160 src='" +
                             h.hosted("/frame-link.html") +
                             "'></iframe>"
                             "<a id=unasked download='unasked.txt'>unasked</a>";
  ASSERT_TRUE(h.js("document.body.insertAdjacentHTML('beforeend', " +
                   ShellHarness::js_text(frames) +
                   ");"
                   "document.getElementById('unasked').href ="
                   "  URL.createObjectURL(new Blob(['nobody asked']));"
                   "setTimeout(() => document.getElementById('unasked').click(), 1200);"
                   "setTimeout(() => { location.href = '/attachment.txt'; }, 1500);"
                   "return true;")
                  .ok);
  ASSERT_TRUE(ShellHarness::wait_until([&] {
    return h.js("const d = document.getElementById('links').contentDocument;"
                "return !!(d && d.getElementById('save'))")
               .json == "true";
  }));
  ASSERT_TRUE(h.click("#save", "#links"));
  ShellHarness::spin_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(save_dialog(), nullptr);
  EXPECT_EQ(files_in_downloads(), 0U);
  EXPECT_TRUE(h.wait_for_page("main", h.hosted("/"))) << h.uri();

  // The user's own navigation to an attachment of the hosted origin asks;
  // choosing nothing saves nothing.
  ASSERT_TRUE(h.js("location.href = '/attachment.txt'; return true;").ok);
  ASSERT_TRUE(
      ShellHarness::wait_until([] { return save_dialog() != nullptr; }, std::chrono::seconds(20)));
  char* name = gtk_file_chooser_get_current_name(save_dialog());
  EXPECT_STREQ(name, "frame-note.txt");
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(save_dialog()), GTK_RESPONSE_CANCEL);
  ShellHarness::spin_for(std::chrono::milliseconds(500));
  EXPECT_EQ(save_dialog(), nullptr);
  EXPECT_EQ(files_in_downloads(), 0U);
  EXPECT_TRUE(h.wait_for_page("main", h.hosted("/"))) << h.uri();
}

}  // namespace
}  // namespace quillmark::testing
