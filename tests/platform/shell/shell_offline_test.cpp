#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/pulseaudio/pulseaudio_device_layer.hpp"
#include "shell_harness.hpp"
#include "window/embedded_assets.hpp"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;

const std::string kOfflinePage = std::string(kLocalOrigin) + std::string(kOfflinePagePath);

bool showing_offline_page(ShellHarness& h) {
  return h.uri().starts_with(kOfflinePage) && !webkit_web_view_is_loading(h.view()) &&
         h.js("return document.body.dataset.ready === 'true'").json == "true";
}

// The hosted origin is unreachable at start: the window shows its own
// offline page, a page of the local origin with the local pages' grants;
// Retry loads the hosted root once it can be reached again.
TEST(ShellOffline, UnreachableHostShowsTheOfflinePageAndRetryLoadsTheRoot) {
  const std::filesystem::path down = env_or_empty("QM_SHELL_TEST_DOWN_FLAG");
  std::ofstream(down) << "down\n";
  ShellHarness h(command_table(), nullptr, OpenMain::WithoutWaiting);
  ASSERT_TRUE(ShellHarness::wait_until([&] { return showing_offline_page(h); })) << h.uri();
  ShellHarness::spin_for(std::chrono::milliseconds(300));
  h.screenshot("offline-page");
  EXPECT_EQ(h.js("return document.querySelector('h1').textContent").json,
            R"("Quillmark could not reach the service")");
  EXPECT_EQ(h.js("return self.origin").json, ShellHarness::js_text(kLocalOrigin));
  EXPECT_EQ(h.invoke("get_app_version"), R"({"ok":"0.6.2"})");
  // What the local origin may not do, the offline page may not either.
  for (const char* name : {"updater.check", "opener.open_url", "window.set_title"}) {
    const std::string refused = h.invoke(name);
    EXPECT_NE(refused.find("not allowed on window main"), std::string::npos) << refused;
  }
  EXPECT_EQ(h.js("return Notification.permission").json, R"("granted")");
  EXPECT_EQ(h.js("return document.getElementById('record').hidden").json, "false");

  std::filesystem::remove(down);
  ASSERT_TRUE(h.click("#retry"));
  EXPECT_TRUE(h.wait_for_page("main", h.hosted("/"))) << h.uri();
  EXPECT_EQ(h.invoke("get_app_version"), R"({"ok":"0.6.2"})");
}

// What the sleep inhibitors' stand-in holds now, one entry each.
nlohmann::json inhibitors() {
  std::ifstream in(env_or_empty("QM_SHELL_TEST_INHIBITORS"));
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// 48 kHz mono 16-bit: `hz` for `seconds`, for paplay.
std::filesystem::path tone_file(const std::filesystem::path& dir, int hz, double seconds) {
  const auto path = dir / ("tone-" + std::to_string(hz) + ".wav");
  const auto count = static_cast<std::uint32_t>(48000 * seconds);
  std::vector<std::int16_t> samples(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(
        12000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000));
  }
  const auto put = [](std::ofstream& out, std::uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((value >> (8 * b)) & 0xFFU));
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  put(out, 36 + count * 2, 4);
  out << "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 1, 2);
  put(out, 48000, 4);
  put(out, 96000, 4);
  put(out, 2, 2);
  put(out, 16, 2);
  out << "data";
  put(out, count * 2, 4);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * 2));
  return path;
}

// Goertzel power of one frequency in 16 kHz samples, by length.
double tone_power(const std::vector<std::int16_t>& samples, double hz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / 16000);
  double s1 = 0, s2 = 0;
  for (const std::int16_t x : samples) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(samples.size());
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}

// The hosted app is down as a meeting starts. The offline page records it
// from the audio server, holding sleep off meanwhile, and says where the
// recording will be; a second recording started there goes on when the
// service comes back and the window returns to the hosted app by itself,
// which sees it running and stops it, then lists the first and finishes it
// into a WAV with both tones. A recording the hosted app started shows on
// the offline page when the service goes away again, and stops there.
TEST(ShellOffline, TheOfflinePageRecordsAndTheHostedAppFinishesItOnceBack) {
  if (env_or_empty("PULSE_SERVER").empty()) GTEST_SKIP() << "no test audio server";
  const std::filesystem::path down = env_or_empty("QM_SHELL_TEST_DOWN_FLAG");
  std::ofstream(down) << "down\n";
  PulseAudioDeviceLayer audio{{"Quillmark", "io.example.quillmark", "quillmark", "9.9.9"}};
  ShellHarness h(command_table(), &audio, OpenMain::WithoutWaiting);
  h.shell().set_return_schedule({300ms, 1s});
  ASSERT_TRUE(ShellHarness::wait_until([&] { return showing_offline_page(h); })) << h.uri();
  h.screenshot("offline-record-idle");
  ASSERT_EQ(inhibitors(), nlohmann::json::array());

  // Two tones, one a source, for as long as the test records.
  std::vector<GSubprocess*> players;
  for (const auto& [device, hz] : {std::pair{"micfeed", 440}, std::pair{"speakers", 660}}) {
    const std::string file = tone_file(h.scratch(), hz, 12).string();
    players.push_back(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "paplay",
                                       (std::string("--device=") + device).c_str(), file.c_str(),
                                       nullptr));
  }
  const auto recorder = [&] {
    return nlohmann::json::parse(h.js("return document.body.dataset.recorder").json);
  };
  const auto both_live = [&] {
    return h.js("return [...document.querySelectorAll('.source')].map((s) => s.dataset.state)")
               .json == R"(["live","live"])";
  };
  const nlohmann::json held = {{{"service", "session-manager"},
                                {"what", "12"},  // suspend and idle, not logout
                                {"who", h.settings().identifier},
                                {"why", "Recording a meeting"},
                                {"mode", ""}}};

  ASSERT_TRUE(h.click("#record"));
  ASSERT_TRUE(ShellHarness::wait_until(both_live, 10s)) << recorder();
  EXPECT_TRUE(ShellHarness::wait_until([&] { return inhibitors() == held; }, 5s)) << inhibitors();
  ShellHarness::spin_for(1500ms);
  EXPECT_NE(h.js("return document.getElementById('elapsed').textContent").json, R"("0:00")");
  h.screenshot("offline-recording");
  ASSERT_TRUE(h.click("#stop"));
  ASSERT_TRUE(ShellHarness::wait_until([&] { return recorder() == "saved"; })) << recorder();
  EXPECT_EQ(h.js("return document.getElementById('message').textContent").json,
            ShellHarness::js_text("The recording is saved on this computer and will be in the "
                                  "app\u2019s list when the service is back."));
  EXPECT_TRUE(ShellHarness::wait_until([&] { return inhibitors().empty(); }, 5s)) << inhibitors();
  h.screenshot("offline-recorded");
  // Mixed where any stop mixes it, and nothing of it kept by the page.
  const std::filesystem::path recordings = *h.recordings().dir();
  std::vector<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator(recordings)) {
    ids.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(ids.size(), 1U);
  const std::string first = ids[0];
  EXPECT_TRUE(std::filesystem::exists(recordings / first / "meeting.wav"));

  // A second one, still running when the service comes back.
  ASSERT_TRUE(h.click("#record"));
  ASSERT_TRUE(ShellHarness::wait_until(both_live, 10s)) << recorder();
  std::filesystem::remove(down);
  ASSERT_TRUE(h.wait_for_page("main", h.hosted("/"))) << h.uri();
  const std::string status = h.invoke("get_audio_capture_status");
  EXPECT_NE(status.find(R"("recording":true,)"), std::string::npos) << status;
  EXPECT_EQ(inhibitors(), held);
  ShellHarness::spin_for(600ms);  // past a second of audio, so it is listed
  EXPECT_EQ(h.js("const wav = await window.__QUILLMARK__.invoke('stop_audio_capture', undefined,"
                 "  {binary: true});"
                 "return [...wav.slice(0, 4)];")
                .json,
            "[82,73,70,70]");
  EXPECT_TRUE(ShellHarness::wait_until([&] { return inhibitors().empty(); }, 5s)) << inhibitors();

  const std::string listed = h.invoke("list_unfinished_recordings");
  EXPECT_NE(listed.find(R"({"id":")" + first + R"(")"), std::string::npos) << listed;
  const JsResult finished =
      h.js("const wav = await window.__QUILLMARK__.invoke('finish_recording', {id: " +
           ShellHarness::js_text(first) + "}, {binary: true}); return [...wav];");
  ASSERT_TRUE(finished.ok) << finished.json;
  const auto bytes = nlohmann::json::parse(finished.json).get<std::vector<std::uint8_t>>();
  ASSERT_GT(bytes.size(), 44U + 2U * 16000U);  // more than a second of audio
  std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  const double noise = tone_power(samples, 1500);
  EXPECT_GT(tone_power(samples, 440), 100 * noise);
  EXPECT_GT(tone_power(samples, 660), 100 * noise);

  // The other way round: a recording the hosted app started goes on when the
  // service goes away, and the offline page shows it running and stops it.
  EXPECT_NE(h.invoke("start_audio_capture").find(R"({"ok":")"), std::string::npos);
  std::ofstream(down) << "down\n";
  webkit_web_view_load_uri(h.view(), h.hosted("/").c_str());
  ASSERT_TRUE(ShellHarness::wait_until([&] { return showing_offline_page(h); })) << h.uri();
  EXPECT_EQ(recorder(), "recording");
  ASSERT_TRUE(h.click("#stop"));
  EXPECT_TRUE(ShellHarness::wait_until([&] { return recorder() == "saved"; })) << recorder();
  EXPECT_TRUE(ShellHarness::wait_until([&] { return inhibitors().empty(); }, 5s)) << inhibitors();
  std::filesystem::remove(down);

  for (GSubprocess* player : players) {
    if (player == nullptr) continue;
    g_subprocess_force_exit(player);
    g_subprocess_wait(player, nullptr, nullptr);
    g_object_unref(player);
  }
}

}  // namespace
}  // namespace quillmark::testing
