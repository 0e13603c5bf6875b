#include <gtest/gtest.h>

#include <array>
#include <fstream>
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

// Has to match the sum computed in the page script: unsigned arithmetic wraps at 32 bits here as
// >>> 0 does there. The first two pattern bytes, 3 and 10, give 3 * 31 + 10 = 103.
std::uint32_t checksum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t b : bytes) sum = sum * 31U + b;
  return sum;
}

constexpr std::size_t kLargeBytes = 3'000'000;

// A large answer that lives in a file, as a finished recording does.
ByteResult pattern_file(std::size_t size) {
  // Static, so the directory outlives the single call and the file is written once per size. Each
  // call opens it anew, as every result owns its own open file.
  static TempDir dir;
  const auto path = dir.path() / ("pattern-" + std::to_string(size));
  if (!std::filesystem::exists(path)) {
    const auto bytes = pattern_bytes(size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  return ByteResult(*ReadOnlyFile::open(path));
}

// Rows under the manifest's command names, with answers of chosen shapes.
CommandOutcome bytes_by_id(const CommandServices&, const CommandInputs& in) {
  if (in.id == "small") return ByteResult(pattern_bytes(10));
  if (in.id == "large") return ByteResult(pattern_bytes(kLargeBytes));
  if (in.id == "file") return pattern_file(kLargeBytes);
  if (in.id == "empty") return ByteResult(std::vector<std::uint8_t>{});
  return unexpected(std::string("Unknown recording."));
}

CommandOutcome many_objects(const CommandServices&, const CommandInputs&) {
  std::string out;
  JsonWriter json(out);
  json.begin_array();
  for (std::uint64_t i = 0; i < 20'000; ++i) {
    json.begin_object().key("id").value(std::to_string(i)).key("seconds").value(i).end_object();
  }
  json.end_array();
  return out;
}

CommandOutcome from_a_task_thread(const CommandServices&, const CommandInputs&) {
  return std::string(R"({"version":"9.9.9","current":"0.6.2"})");
}

// Commands left out of this table, such as install_update, are used below to provoke the not-found
// error.
constexpr std::array kRows = {
    CommandRow{"finish_recording", true, Runs::Inline, bytes_by_id},
    CommandRow{"list_unfinished_recordings", false, Runs::Inline, many_objects},
    CommandRow{"check_for_update", false, Runs::Task, from_a_task_thread},
};

// What the page holds after `call`: its kind, length and checksum.
std::string summary(ShellHarness& h, const std::string& call) {
  // Computed in the page, so that megabytes of data need not travel back for the comparison. The
  // sum stays exact, as a 32-bit value times 31 is far below the limit of 2^53 for whole numbers
  // in JavaScript.
  return h
      .js("const a = await " + call +
          ";"
          "let sum = 0; for (let i = 0; i < a.length; i++) sum = (sum * 31 + a[i]) >>> 0;"
          "return {isArray: Array.isArray(a), uint8: a instanceof Uint8Array, length: a.length,"
          "        sum: sum, plain: Array.isArray(a) &&"
          "        a.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)};")
      .json;
}

// Compared as text, so the keys must stand in the same order as in the script's object. An empty
// plain answer still counts as plain, since every() is true for an empty array.
std::string expected_summary(std::size_t size, bool binary) {
  return std::string(R"({"isArray":)") + (binary ? "false" : "true") + R"(,"uint8":)" +
         (binary ? "true" : "false") + R"(,"length":)" + std::to_string(size) + R"(,"sum":)" +
         std::to_string(checksum(pattern_bytes(size))) + R"(,"plain":)" +
         (binary ? "false" : "true") + "}";
}

// The id is put into the script without escaping, so it must be a simple word without quotes.
std::string finish_call(const char* id, bool binary) {
  return std::string("window.__QUILLMARK__.invoke('finish_recording', {id: '") + id + "'}" +
         (binary ? ", {binary: true})" : ")");
}

// Plain arrays by default, Uint8Arrays for a page that asks; whatever the
// size and wherever the bytes live; through the web-process extension or,
// without it, the local origin.
TEST(ShellAnswers, ByteResultsArriveAsPlainArraysOrAsBytesWhenAskedFor) {
  ShellHarness h(kRows);
  // Two routes, four answers and both forms make 16 calls in one page, so a leftover from one call
  // would also show in the next ones or in the parked count at the end.
  for (const bool through_extension : {true, false}) {
    h.shell().bridge("main")->set_page_bytes_enabled(through_extension);
    for (const auto& [id, size] : {std::pair<const char*, std::size_t>{"small", 10},
                                   {"empty", 0},
                                   {"large", kLargeBytes},
                                   {"file", kLargeBytes}}) {
      for (const bool binary : {false, true}) {
        EXPECT_EQ(summary(h, finish_call(id, binary)), expected_summary(size, binary))
            << id << (binary ? " binary" : " plain")
            << (through_extension ? "" : " via the local origin");
      }
    }
  }
  // Each parked answer is served once and then forgotten.
  EXPECT_EQ(h.shell().local_scheme().parked_count(), 0U);
  // The extension's function is the page entry's alone.
  EXPECT_EQ(h.js("return typeof window.__quillmarkTakeBytes").json, R"("undefined")");
}

// A page that asks for no bytes (the offline page's stop) gets null once the
// command has answered, whatever their size; nothing is parked for it, and
// answers that are no bytes, errors among them, come as ever.
TEST(ShellAnswers, APageThatAsksForNoBytesGetsNull) {
  ShellHarness h(kRows);
  h.shell().bridge("main")->set_page_bytes_enabled(false);  // else large ones would be parked
  for (const char* id : {"small", "large", "file"}) {
    EXPECT_EQ(h.invoke("finish_recording", "{id: '" + std::string(id) + "'}, {discardBytes: true}"),
              R"({"ok":null})")
        << id;
  }
  EXPECT_EQ(h.shell().local_scheme().parked_count(), 0U);
  EXPECT_EQ(h.invoke("finish_recording", "{id: 'gone'}, {discardBytes: true}"),
            R"({"error":"Unknown recording.","type":"string"})");
  EXPECT_EQ(h.invoke("check_for_update", "undefined, {discardBytes: true}"),
            R"({"ok":{"version":"9.9.9","current":"0.6.2"}})");
}

// Bytes held for one origin are not given to a frame of another, even one
// that learnt the token; they stay for their own frame.
TEST(ShellAnswers, AnotherOriginCannotTakeTheBytes) {
  ShellHarness h(kRows);
  // The page catches its own answer event before the bridge script can handle it, and hands the
  // token to a frame of another host. The listener takes only answers that carry a token and lets
  // others pass. It is removed before the event is sent again, or it would swallow that one too.
  const std::string result =
      h.js("let stolen = null;"
           "const steal = (e) => { const r = JSON.parse(e.detail);"
           "  if (r.answer && r.answer.take) { stolen = e.detail; e.stopImmediatePropagation(); } "
           "};"
           "window.addEventListener('quillmark:answer', steal, true);"
           "const mine = window.__QUILLMARK__.invoke('finish_recording', {id: 'large'}, {binary: "
           "true});"
           "while (!stolen) await new Promise((r) => setTimeout(r, 10));"
           "window.removeEventListener('quillmark:answer', steal, true);"
           "const frame = document.createElement('iframe');"
           "frame.src = '" +
           ShellHarness::other_host("/thief.html") +
           "';"
           "await new Promise((r) => { frame.onload = r; document.body.appendChild(frame); });"
           "const theirs = new Promise((r) => addEventListener('message', (e) => r(e.data), {once: "
           "true}));"
           "frame.contentWindow.postMessage({token: JSON.parse(stolen).answer.take}, '*');"
           "const frameGot = await theirs;"
           "window.dispatchEvent(new CustomEvent('quillmark:answer', {detail: stolen}));"
           "const bytes = await mine;"
           "return {frame: frameGot, mine: bytes.length};")
          .json;
  // The frame gets the error for a lost answer, and the rightful page still receives all 3,000,000
  // bytes: the failed attempt must not use them up.
  EXPECT_EQ(result,
            R"({"frame":{"error":"The answer was lost on its way to the page."},"mine":3000000})");
}

// A parked answer goes only to a POST from the calling origin, once; an
// answer nobody fetches is let go after its lifetime, whatever else happens.
TEST(ShellAnswers, ParkedAnswersGoOnlyToTheirOriginOnceAndExpire) {
  ShellHarness h(kRows);
  LocalScheme& scheme = h.shell().local_scheme();
  // Parks a body of 7 bytes for one origin and returns its address. The references made here are
  // dropped once the stream has been handed over.
  const auto park = [&](const std::string& origin) {
    GBytes* body = g_bytes_new_static("[1,2,3]", 7);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    const std::string url = scheme.park(stream, 7, "application/json", origin);
    g_object_unref(stream);
    g_bytes_unref(body);
    return url;
  };
  const std::string hosted_origin = "https://" + h.settings().hosted_host;
  const std::string url = park(hosted_origin);
  // Reduces each outcome to a string: the body, a status, or "refused" when the fetch throws.
  const auto fetch = [&](const std::string& options) {
    return h
        .js("try { const r = await fetch('" + url + "', " + options +
            "); return r.ok ? await r.text() : 'status ' + r.status; }"
            "catch (e) { return 'refused'; }")
        .json;
  };
  EXPECT_EQ(fetch("{}"), R"("refused")");  // a GET, as any load of the address is
  // Only the body is ruled out here, because a no-cors request may end in an unreadable answer
  // instead of an exception. The page must not get to see the content in either case.
  EXPECT_NE(fetch("{method: 'POST', mode: 'no-cors'}"), R"("[1,2,3]")");
  EXPECT_EQ(h.js("const img = new Image(); img.src = '" + url +
                 "';"
                 "return await new Promise((r) => { img.onload = () => r('loaded');"
                 "                                   img.onerror = () => r('refused'); });")
                .json,
            R"("refused")");
  // The failed attempts so far must leave the answer in place. Otherwise any stray load of the
  // address could destroy it before its owner comes.
  EXPECT_EQ(scheme.parked_count(), 1U);
  // A fetch of its own from another origin's frame.
  EXPECT_EQ(
      h.js("const frame = document.createElement('iframe');"
           "frame.src = '" +
           ShellHarness::other_host("/thief.html") +
           "';"
           "await new Promise((r) => { frame.onload = r; document.body.appendChild(frame); });"
           "const got = new Promise((r) => addEventListener('message', (e) => r(e.data), {once: "
           "true}));"
           "frame.contentWindow.postMessage({fetch: '" +
           url +
           "'}, '*');"
           "return (await got).fetched;")
          .json,
      R"("refused")");
  EXPECT_EQ(scheme.parked_count(), 1U);
  // The one right way: a POST from the origin it was parked for. It empties the slot, so the same
  // request fails the second time.
  EXPECT_EQ(fetch("{method: 'POST'}"), R"("[1,2,3]")");
  EXPECT_EQ(scheme.parked_count(), 0U);
  EXPECT_EQ(fetch("{method: 'POST'}"), R"("refused")");

  // Set before parking, so that the next answer gets the short lifetime. Nobody fetches it, and
  // the count has to fall to 0 by itself within the 5 seconds allowed.
  scheme.set_parked_lifetime(std::chrono::seconds(1));
  park(hosted_origin);
  EXPECT_EQ(scheme.parked_count(), 1U);
  EXPECT_TRUE(ShellHarness::wait_until([&] { return scheme.parked_count() == 0; },
                                       std::chrono::seconds(5)));
}

// The parallel part at the end mixes three kinds of answers over 20 calls. Odd numbers ask for the
// task's answer, multiples of 4 for the large bytes and the other even ones for the small: call 4
// expects 3,000,000 bytes, call 6 expects 10. Promise.all keeps the order of the calls, so an
// answer given to the wrong call is noticed.
TEST(ShellAnswers, LargeJsonResultsErrorsAndTaskAnswersArriveIntact) {
  ShellHarness h(kRows);
  EXPECT_EQ(h.js("const a = await window.__QUILLMARK__.invoke('list_unfinished_recordings');"
                 "return [a.length, a[19999].id, a[19999].seconds];")
                .json,
            R"([20000,"19999",19999])");
  EXPECT_EQ(h.shell().local_scheme().parked_count(), 0U);
  EXPECT_EQ(h.invoke("finish_recording", "{id: 'gone'}"),
            R"({"error":"Unknown recording.","type":"string"})");
  // Called without arguments: the error must name both the missing argument and the command.
  const std::string invalid = h.invoke("finish_recording");
  EXPECT_NE(invalid.find("invalid args `id` for command `finish_recording`"), std::string::npos)
      << invalid;
  // This row runs as a task instead of inline, and its JSON text arrives in the page as an object.
  EXPECT_EQ(h.invoke("check_for_update"), R"({"ok":{"version":"9.9.9","current":"0.6.2"}})");
  // Granted, but not in this table: the bridge's not-found error.
  EXPECT_EQ(h.invoke("install_update"),
            R"({"error":"command install_update not found","type":"string"})");
  // Calls in flight at once each get their own answer.
  EXPECT_EQ(
      h.js("const calls = [];"
           "for (let i = 0; i < 20; i++) calls.push(window.__QUILLMARK__.invoke("
           "  i % 2 ? 'check_for_update' : 'finish_recording', {id: i % 4 ? 'small' : 'large'}));"
           "const answers = await Promise.all(calls);"
           "return answers.every((a, i) => i % 2 ? a.version === '9.9.9'"
           "                                     : a.length === (i % 4 ? 10 : 3000000));")
          .json,
      "true");
}

TEST(ShellAnswers, RecordsThroughTheBridgeAgainstTheAudioServer) {
  if (env_or_empty("PULSE_SERVER").empty()) GTEST_SKIP() << "no test audio server";
  // Declared before the harness, which is given its address, so that it is destroyed after it.
  PulseAudioDeviceLayer audio{{"Quillmark", "io.example.quillmark", "quillmark", "9.9.9"}};
  ShellHarness h(command_table(), &audio);
  const std::string id = h.invoke("start_audio_capture");
  // Stops here if the recording did not start, as the remaining checks would only fail for the
  // same reason.
  ASSERT_NE(id.find(R"({"ok":")"), std::string::npos) << id;
  // Let it record a little over a second, as the page would while polling.
  const std::string status =
      h.js("await new Promise((r) => setTimeout(r, 1500));"
           "return await window.__QUILLMARK__.invoke('get_audio_capture_status');")
          .json;
  EXPECT_NE(status.find(R"("recording":true)"), std::string::npos) << status;
  h.screenshot("recording");
  // The sample rate of a WAV file is stored from offset 24 with the low byte first: 128 and 62
  // give 128 + 62 * 256 = 16000. The length is returned for the failure message but not compared,
  // as it depends on timing.
  const std::string wav =
      h.js("const a = await window.__QUILLMARK__.invoke('stop_audio_capture');"
           "return {isArray: Array.isArray(a), head: a.slice(0, 4), format: a.slice(8, 12),"
           "        rate: a[24] | (a[25] << 8) | (a[26] << 16), length: a.length};")
          .json;
  EXPECT_NE(wav.find(R"("isArray":true,"head":[82,73,70,70],"format":[87,65,86,69],"rate":16000)"),
            std::string::npos)
      << wav;
  // The first stop ended the capture, so a second one gets an error instead of the same bytes
  // again.
  EXPECT_EQ(h.invoke("stop_audio_capture"),
            R"({"error":"No capture in progress.","type":"string"})");
}

}  // namespace
}  // namespace quillmark::testing
