#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "commands/byte_array_json.hpp"
#include "common/json_writer.hpp"
#include "platform/audio/pulseaudio/pulseaudio_device_layer.hpp"
#include "shell_harness.hpp"

namespace quillmark::testing {
namespace {

std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

std::uint32_t checksum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t b : bytes) sum = sum * 31U + b;
  return sum;
}

constexpr std::size_t kLargeBytes = 3'000'000;

// Rows under the manifest's command names, with answers of chosen shapes.
CommandOutcome bytes_by_id(const CommandServices&, const std::string& id) {
  if (id == "small") return encode_byte_array(pattern_bytes(10));
  if (id == "large") return encode_byte_array(pattern_bytes(kLargeBytes));
  if (id == "empty") return encode_byte_array({});
  return unexpected(std::string("Unknown recording."));
}

CommandOutcome many_objects(const CommandServices&, const std::string&) {
  std::string out;
  JsonWriter json(out);
  json.begin_array();
  for (std::uint64_t i = 0; i < 20'000; ++i) {
    json.begin_object().key("id").value(std::to_string(i)).key("seconds").value(i).end_object();
  }
  json.end_array();
  return out;
}

CommandOutcome from_a_task_thread(const CommandServices&, const std::string&) {
  return std::string(R"({"version":"9.9.9","current":"0.6.2"})");
}

constexpr std::array kRows = {
    CommandRow{"finish_recording", true, Runs::Inline, bytes_by_id},
    CommandRow{"list_unfinished_recordings", false, Runs::Inline, many_objects},
    CommandRow{"check_for_update", false, Runs::Task, from_a_task_thread},
};

std::string array_summary(ShellHarness& h, const std::string& call) {
  return h
      .js("const a = await " + call +
          ";"
          "let sum = 0; for (let i = 0; i < a.length; i++) sum = (sum * 31 + a[i]) >>> 0;"
          "return {isArray: Array.isArray(a), length: a.length, sum: sum,"
          "        plain: a.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)};")
      .json;
}

std::string expected_summary(std::size_t size) {
  return R"({"isArray":true,"length":)" + std::to_string(size) +
         R"(,"sum":)" + std::to_string(checksum(pattern_bytes(size))) + R"(,"plain":true})";
}

TEST(ShellAnswers, ByteArraysArriveAsPlainArraysWhateverTheirSize) {
  ShellHarness h(kRows);
  for (const auto& [id, size] : {std::pair<const char*, std::size_t>{"small", 10},
                                 {"empty", 0}, {"large", kLargeBytes}}) {
    EXPECT_EQ(array_summary(h, std::string("window.__QUILLMARK__.invoke('finish_recording', {id: '") +
                                   id + "'})"),
              expected_summary(size))
        << id;
  }
  // Each parked answer is served once and then forgotten.
  EXPECT_EQ(h.shell().local_scheme().parked_count(), 0U);
}

TEST(ShellAnswers, LargeJsonResultsErrorsAndTaskAnswersArriveIntact) {
  ShellHarness h(kRows);
  EXPECT_EQ(h.js("const a = await window.__QUILLMARK__.invoke('list_unfinished_recordings');"
                 "return [a.length, a[19999].id, a[19999].seconds];")
                .json,
            R"([20000,"19999",19999])");
  EXPECT_EQ(h.shell().local_scheme().parked_count(), 0U);
  EXPECT_EQ(h.invoke("finish_recording", "{id: 'gone'}"),
            R"({"error":"Unknown recording.","type":"string"})");
  const std::string invalid = h.invoke("finish_recording");
  EXPECT_NE(invalid.find("invalid args `id` for command `finish_recording`"), std::string::npos)
      << invalid;
  EXPECT_EQ(h.invoke("check_for_update"), R"({"ok":{"version":"9.9.9","current":"0.6.2"}})");
  // Granted, but not in this table: the bridge's not-found error.
  EXPECT_EQ(h.invoke("install_update"),
            R"({"error":"command install_update not found","type":"string"})");
  // Calls in flight at once each get their own answer.
  EXPECT_EQ(h.js("const calls = [];"
                 "for (let i = 0; i < 20; i++) calls.push(window.__QUILLMARK__.invoke("
                 "  i % 2 ? 'check_for_update' : 'finish_recording', {id: 'small'}));"
                 "const answers = await Promise.all(calls);"
                 "return answers.every((a, i) => i % 2 ? a.version === '9.9.9' : a.length === 10);")
                .json,
            "true");
}

TEST(ShellAnswers, RecordsThroughTheBridgeAgainstTheAudioServer) {
  if (env_or_empty("PULSE_SERVER").empty()) GTEST_SKIP() << "no test audio server";
  PulseAudioDeviceLayer audio{{"Quillmark", "io.example.quillmark", "quillmark", "9.9.9"}};
  ShellHarness h(command_table(), &audio);
  const std::string id = h.invoke("start_audio_capture");
  ASSERT_NE(id.find(R"({"ok":")"), std::string::npos) << id;
  // Let it record a little over a second, as the page would while polling.
  const std::string status = h.js(
      "await new Promise((r) => setTimeout(r, 1500));"
      "return await window.__QUILLMARK__.invoke('get_audio_capture_status');").json;
  EXPECT_NE(status.find(R"("recording":true)"), std::string::npos) << status;
  h.screenshot("recording");
  const std::string wav =
      h.js("const a = await window.__QUILLMARK__.invoke('stop_audio_capture');"
           "return {isArray: Array.isArray(a), head: a.slice(0, 4), format: a.slice(8, 12),"
           "        rate: a[24] | (a[25] << 8) | (a[26] << 16), length: a.length};")
          .json;
  EXPECT_NE(wav.find(R"("isArray":true,"head":[82,73,70,70],"format":[87,65,86,69],"rate":16000)"),
            std::string::npos)
      << wav;
  EXPECT_EQ(h.invoke("stop_audio_capture"),
            R"({"error":"No capture in progress.","type":"string"})");
}

}  // namespace
}  // namespace quillmark::testing
