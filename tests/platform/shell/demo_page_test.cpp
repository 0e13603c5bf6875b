// The demo page (web/demo) in a real window, served by its own development
// server, with audio devices the test chooses: what the page tells a user
// whose sources cannot be opened, and how soon.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>

#include "platform/audio/scripted/scripted_audio_layer.hpp"
#include "shell_harness.hpp"

namespace quillmark::testing {
namespace {

// serve.py on a free port with a certificate of its own. The harness takes
// the hosted host's port and the trusted certificate from the environment,
// so this process points both at the demo server for its whole run.
class DemoServer {
 public:
  DemoServer() {
    const std::string script = env_or_empty("QM_DEMO_SERVER");
    if (script.empty()) {
      ADD_FAILURE() << "QM_DEMO_SERVER (the path of web/demo/serve.py) is not set";
      return;
    }
    GError* error = nullptr;
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "python3", script.c_str(),
                                "--host", "app.localhost", "--port", "0", "--state",
                                (state_.path() / "server").c_str(), "--lifetime", "600", nullptr);
    if (process_ == nullptr) {
      ADD_FAILURE() << "serve.py did not start: " << error->message;
      g_clear_error(&error);
      return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    char* line = g_data_input_stream_read_line_utf8(out, nullptr, nullptr, &error);
    g_object_unref(out);
    // "ready https://app.localhost:PORT/ cert=PATH"
    const std::string ready = line != nullptr ? line : "";
    g_free(line);
    g_clear_error(&error);
    const auto port_at = ready.find("localhost:");
    const auto cert_at = ready.find(" cert=");
    if (port_at == std::string::npos || cert_at == std::string::npos) {
      ADD_FAILURE() << "serve.py said: " << ready;
      return;
    }
    const std::string port = ready.substr(port_at + 10, ready.find('/', port_at) - (port_at + 10));
    setenv("QM_SHELL_TEST_HTTPS_PORT", port.c_str(), 1);
    setenv("QM_SHELL_TEST_CERT", ready.substr(cert_at + 6).c_str(), 1);
  }

  ~DemoServer() {
    if (process_ == nullptr) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }

  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

 private:
  TempDir state_;
  GSubprocess* process_ = nullptr;
};

DemoServer& demo_server() {
  static DemoServer server;
  return server;
}

struct SourcesCase {
  const char* name;
  bool mic;
  bool system;
  bool warned;
  const char* mic_state;
  const char* system_state;
};

class DemoPageSources : public ::testing::TestWithParam<SourcesCase> {};

ScriptedDevice silent_device(DataFlow flow, std::uint16_t channels) {
  ScriptedDevice device;
  device.flow = flow;
  device.config = StreamConfig{48000, channels};
  return device;
}

// A capture whose sources cannot be opened warns in words within a second of
// start, not only when the recording is stopped; a capture with one source
// says which one is missing and does not warn.
TEST_P(DemoPageSources, ShowsWhichSourceRecordsWithinASecond) {
  const SourcesCase& c = GetParam();
  demo_server();
  ScriptedAudioLayer audio;
  audio.set_default(DataFlow::Capture,
                    c.mic ? std::optional(silent_device(DataFlow::Capture, 1)) : std::nullopt);
  audio.set_default(DataFlow::Render,
                    c.system ? std::optional(silent_device(DataFlow::Render, 2)) : std::nullopt);
  ShellHarness h(command_table(), &audio);
  ASSERT_TRUE(ShellHarness::wait_until(
      [&] { return h.js("return document.body.dataset.ready").json == R"("true")"; }));

  // The page notes when the warning first shows, against the click.
  ASSERT_TRUE(h.js("window.warnedAfter = null;"
                   "const warning = document.getElementById('source-warning');"
                   "new MutationObserver(() => {"
                   "  if (!warning.hidden && window.warnedAfter === null)"
                   "    window.warnedAfter = performance.now() - window.clickedAt;"
                   "}).observe(warning, {attributes: true});"
                   "window.clickedAt = performance.now();"
                   "document.getElementById('record').click(); return true;")
                  .ok);
  ShellHarness::spin_for(std::chrono::milliseconds(1500));
  const auto shown = nlohmann::json::parse(
      h.js("return {warnedAfter: window.warnedAfter,"
           " warning: document.getElementById('source-warning').hidden ? '' :"
           "   document.getElementById('source-warning').textContent,"
           " role: document.getElementById('source-warning').getAttribute('role'),"
           " mic: document.getElementById('state-mic').textContent,"
           " system: document.getElementById('state-system').textContent};")
          .json);
  if (c.warned) {
    ASSERT_TRUE(shown["warnedAfter"].is_number()) << shown.dump();
    EXPECT_LT(shown["warnedAfter"].get<double>(), 1000.0) << shown.dump();
    EXPECT_NE(shown["warning"].get<std::string>().find("Nothing is being recorded"),
              std::string::npos)
        << shown.dump();
    EXPECT_EQ(shown["role"], "alert");
    h.screenshot(std::string("demo-sources-") + c.name);
  } else {
    EXPECT_TRUE(shown["warnedAfter"].is_null()) << shown.dump();
    EXPECT_EQ(shown["warning"], "");
  }
  EXPECT_EQ(shown["mic"], c.mic_state);
  EXPECT_EQ(shown["system"], c.system_state);

  // Stopping ends the warning; with nothing captured there is nothing to
  // play or save.
  ASSERT_TRUE(h.js("document.getElementById('record').click(); return true;").ok);
  ASSERT_TRUE(ShellHarness::wait_until(
      [&] { return h.js("return document.body.dataset.state").json == R"("idle")"; }));
  const auto after = nlohmann::json::parse(
      h.js("const shown = (id) => document.getElementById(id).getClientRects().length > 0;"
           "return {warning: shown('source-warning'), player: shown('player'),"
           " save: shown('download'),"
           " message: document.getElementById('recorder-message').textContent};")
          .json);
  EXPECT_FALSE(after["warning"].get<bool>()) << after.dump();
  if (!c.mic && !c.system) {
    EXPECT_FALSE(after["player"].get<bool>()) << after.dump();
    EXPECT_FALSE(after["save"].get<bool>()) << after.dump();
    EXPECT_NE(after["message"].get<std::string>().find("No audio was captured"), std::string::npos)
        << after.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoPageSources,
    ::testing::Values(SourcesCase{"none", false, false, true, "Not available", "Not available"},
                      SourcesCase{"mic-only", true, false, false, "Live", "Not available"},
                      SourcesCase{"system-only", false, true, false, "Not available", "Live"}),
    [](const ::testing::TestParamInfo<SourcesCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// A recording left over from an earlier session (its spool files only) is
// listed as not finished, with its start as a date, and becomes finished
// once Finish has mixed it; the player then plays it.
TEST(DemoPage, LeftOverRecordingIsToldApartAndFinishPlaysIt) {
  demo_server();
  ShellHarness h;
  ASSERT_TRUE(ShellHarness::wait_until(
      [&] { return h.js("return document.body.dataset.ready").json == R"("true")"; }));
  const auto dir = h.recordings().dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // 2026-03-01 09:30:00 UTC; two seconds of a 440 Hz tone at 16 kHz.
  const std::string id = "1772357400000";
  std::filesystem::create_directories(*dir / id);
  {
    std::ofstream mic(*dir / id / "mic.f32", std::ios::binary);
    for (int i = 0; i < 32000; ++i) {
      const float sample =
          0.3F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 16000.0));
      mic.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }
  ASSERT_TRUE(h.click("#refresh"));
  const std::string item = "document.querySelector('#recordings li[data-id=\"" + id + "\"]')";
  ASSERT_TRUE(ShellHarness::wait_until([&] { return h.js("return !!" + item).json == "true"; }));
  const auto listed =
      nlohmann::json::parse(h.js("const li = " + item +
                                 "; return {finished: li.dataset.finished, text: li.textContent,"
                                 " when: li.querySelector('time').dateTime,"
                                 " button: li.querySelector('button.finish').textContent};")
                                .json);
  EXPECT_EQ(listed["finished"], "false");
  EXPECT_EQ(listed["when"], "2026-03-01T09:30:00.000Z");
  EXPECT_EQ(listed["button"], "Finish");
  const std::string text = listed["text"];
  EXPECT_NE(text.find("Not finished"), std::string::npos) << text;
  EXPECT_NE(text.find("Length 2 s"), std::string::npos) << text;
  EXPECT_EQ(text.find(id), std::string::npos) << text;

  ASSERT_TRUE(h.click("#recordings li[data-id=\"" + id + "\"] button.finish"));
  ASSERT_TRUE(ShellHarness::wait_until(
      [&] { return h.js("return " + item + "?.dataset.finished").json == R"("true")"; }));
  h.screenshot("demo-left-over-finished");
  // A user's click on the player's play button (at its left end), heard:
  // not muted.
  const auto at = nlohmann::json::parse(
      h.js("const p = document.getElementById('player'); p.scrollIntoView({block: 'center'});"
           "const end = performance.now() + 5000;"
           "while (p.readyState < 1 && performance.now() < end)"
           "  await new Promise((r) => setTimeout(r, 50));"
           "const r = p.getBoundingClientRect(); return [r.left + 22, r.top + r.height / 2];")
          .json);
  h.click_at(at[0].get<double>(), at[1].get<double>());
  const auto played = nlohmann::json::parse(
      h.js("const p = document.getElementById('player');"
           "const end = performance.now() + 5000;"
           "while (p.currentTime < 0.3 && performance.now() < end)"
           "  await new Promise((r) => setTimeout(r, 50));"
           "p.pause(); return {time: p.currentTime, duration: p.duration, muted: p.muted,"
           " shown: p.getClientRects().length > 0,"
           " save: document.getElementById('download').download};")
          .json);
  EXPECT_TRUE(played["shown"].get<bool>()) << played.dump();
  EXPECT_GE(played["time"].get<double>(), 0.3) << played.dump();
  EXPECT_FALSE(played["muted"].get<bool>()) << played.dump();
  EXPECT_NEAR(played["duration"].get<double>(), 2.0, 0.05) << played.dump();
  EXPECT_TRUE(played["save"].get<std::string>().starts_with("meeting-2026-03-01-"))
      << played.dump();
}

}  // namespace
}  // namespace quillmark::testing
