/*
 * Calls commands by name with JSON text and checks what comes back: a declined name, a refused
 * argument, a command's own error or an exact answer. Tests of real commands build a TestApp
 * without a table; others hand it a small constexpr table whose rows echo what was decoded, block
 * or throw. A row's function gets the services and the decoded inputs, and returns either text
 * that is already JSON or an error message. The test of a blocking task dispatches with its own
 * Responder instead of app.call, and one test drives a Responder alone.
 */
#include "commands/command_surface.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

#include "config/settings.hpp"
#include "quillmark/build_settings.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

using testing::is_error;
using testing::is_ok;
using testing::TestApp;

// What get_app_version answers: the build's version as a JSON string.
const std::string kVersionJson = "\"" + std::string(build::kVersion) + "\"";

constexpr std::string_view kIdleStatus =
    R"({"recording":false,"elapsedSeconds":0.0,"mic":false,"system":false,)"
    R"("micLevel":0.0,"systemLevel":0.0})";

TEST(CommandSurface, AppVersionWithAnyArgumentsOrNone) {
  TestApp app;
  EXPECT_TRUE(is_ok(app.call("get_app_version"), kVersionJson));
  EXPECT_TRUE(is_ok(app.call("get_app_version", "{}"), kVersionJson));
  EXPECT_TRUE(is_ok(app.call("get_app_version", R"({"id":5,"x":[1]})"), kVersionJson));
  // A command that reads no arguments answers even when its payload does not parse, so decoding
  // must not refuse the call first.
  EXPECT_TRUE(is_ok(app.call("get_app_version", "not json at all"), kVersionJson));
}

TEST(CommandSurface, IdleStatusIsExact) {
  TestApp app;
  EXPECT_TRUE(is_ok(app.call("get_audio_capture_status"), kIdleStatus));
  EXPECT_TRUE(is_ok(app.call("get_audio_capture_status", R"({"extra":true})"), kIdleStatus));
}

TEST(CommandSurface, NamesMatchWholeAndCaseSensitively) {
  TestApp app;
  // Near misses in case, outer spaces, added letters and punctuation, and the empty name: a lookup
  // that trims, folds case or matches part of a name would take one of them.
  for (const char* name :
       {"Get_app_version", "GET_APP_VERSION", "get_app_version ", " get_app_version",
        "get_app_versionx", "xget_app_version", "get-app-version", ""}) {
    EXPECT_TRUE(app.call(name).declined()) << '"' << name << '"';
  }
  // The name has 15 characters, so a length of 16 keeps the NUL in the view. Without the explicit
  // length the view would stop at the NUL and the name would match.
  EXPECT_TRUE(app.call(std::string_view("get_app_version\0", 16)).declined());
}

// A table with rows that read `id`, to exercise argument decoding apart from
// any real command's behaviour.
CommandOutcome echo_id(const CommandServices&, const CommandInputs& in) {
  // The answer must be JSON, so the quotes are added here. The id is not escaped: ids used with
  // this row must hold no quote or backslash.
  return "\"" + in.id + "\"";
}
CommandOutcome echo_id_with_services(const CommandServices& services, const CommandInputs& in) {
  // Reads the services too, so the Task row shows that they reach the command. If dir() gave
  // nothing, the answer would be an error and the echo check below would fail.
  if (!services.recordings.dir()) return unexpected(std::string("services"));
  return "\"" + in.id + "\"";
}
CommandOutcome failing(const CommandServices&, const CommandInputs&) {
  return unexpected(std::string("Unknown recording."));
}
// The second column says whether the row needs `id`. The two echo rows differ in where they run,
// so the same payloads can be tried on both paths; `failing` needs no id and can be called without
// arguments.
constexpr std::array kIdTable = {
    CommandRow{"echo_id", true, Runs::Inline, echo_id},
    CommandRow{"echo_id_task", true, Runs::Task, echo_id_with_services},
    CommandRow{"failing", false, Runs::Inline, failing},
};

TEST(CommandSurface, IdArgumentDecoding) {
  TestApp app(kIdTable);
  EXPECT_TRUE(is_ok(app.call("echo_id", R"({"id":"0042"})"), "\"0042\""));
  // An empty id is still a string that was given, so it reaches the command; decoding checks
  // presence and type, not content.
  EXPECT_TRUE(is_ok(app.call("echo_id", R"({"id":"","other":1})"), "\"\""));
  EXPECT_TRUE(is_ok(app.call("echo_id_task", R"({"id":"7"})"), "\"7\""));

  struct Case {
    std::optional<std::string_view> args;
    std::string_view reason;
  };
  // No payload and an empty object give the same reason. Keys match by case, so "ID" counts as
  // missing, and null counts as a value of the wrong type, not as a missing key.
  const Case refused[] = {
      {std::nullopt, "missing required key id"},
      {"{}", "missing required key id"},
      {R"({"ID":"1"})", "missing required key id"},
      {R"({"id":42})", "expected a string, found a number"},
      {R"({"id":null})", "expected a string, found null"},
      {R"({"id":["1"]})", "expected a string, found an array"},
      {R"(["1"])", "must be a JSON object, found an array"},
      {R"("1")", "must be a JSON object"},
      {"{id: 1", "not valid JSON"},
  };
  for (const auto& c : refused) {
    // A Task row must refuse bad arguments with the same kind and wording as an Inline one.
    for (const char* name : {"echo_id", "echo_id_task"}) {
      const auto result = app.call(name, c.args);
      ASSERT_TRUE(result.answer);
      EXPECT_EQ(result.answer->kind, BridgeAnswer::Kind::InvalidArgument) << c.args.value_or("-");
      const std::string& message = result.answer->body;
      EXPECT_NE(message.find(name), std::string::npos) << message;
      EXPECT_NE(message.find("id"), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

// Rows that read the page's optional choices, answering what was decoded.
CommandOutcome echo_capture(const CommandServices&, const CommandInputs& in) {
  return in.capture.follow_default_devices ? std::string("\"follow\"") : std::string("\"keep\"");
}
CommandOutcome echo_output(const CommandServices&, const CommandInputs& in) {
  return "\"" + in.id + ":" + std::string(output_tracks_text(in.output.tracks)) + ":" +
         (in.output.echo_cancellation ? "echo" : "plain") + ":" +
         std::string(output_format_text(in.output.format)) + "\"";
}
// The last column picks which optional choices are decoded. `plain` leaves it out, so it echoes
// the default even when the payload holds a followDefaultDevices of the wrong type. The nullptr
// fills the slot that staged rows use for their start function.
constexpr std::array kChoicesTable = {
    CommandRow{"capture", false, Runs::Inline, echo_capture, nullptr, Choices::Capture},
    CommandRow{"output", false, Runs::Inline, echo_output, nullptr, Choices::Output},
    CommandRow{"output_id", true, Runs::Inline, echo_output, nullptr, Choices::Output},
    CommandRow{"plain", false, Runs::Inline, echo_capture},
};

// Left out, a choice is the default, and so it is for a payload that is not
// an object at all (those commands never required one); given, it must be
// one of its values, or the call is refused naming the key, before it runs.
TEST(CommandSurface, OptionalChoicesDefaultWhenLeftOutAndAreCheckedWhenGiven) {
  TestApp app(kChoicesTable);
  struct Case {
    std::string_view name;
    std::optional<std::string_view> args;
    std::string_view answer;  // the echo, or the refusal's key and reason
    bool refused = false;
  };
  // `output` does not read `id`, so its echo begins with a bare colon: separate tracks, echo
  // cancellation and opus give ":separate:echo:opus". `output_id` with {"id":"12","format":"wav"}
  // gives "12:mono:plain:wav", the middle two being defaults. Choice values match by case, and
  // null is refused rather than taken as left out.
  const Case cases[] = {
      {"capture", std::nullopt, "keep"},
      {"capture", "not json", "keep"},
      {"capture", R"([true])", "keep"},
      {"capture", R"({"followDefaultDevices":false,"other":"x"})", "keep"},
      {"capture", R"({"followDefaultDevices":true})", "follow"},
      {"capture", R"({"followdefaultdevices":true})", "keep"},
      {"plain", R"({"followDefaultDevices":"yes"})", "keep"},
      {"capture", R"({"followDefaultDevices":"yes"})",
       "`followDefaultDevices` for command `capture`: expected a boolean, found a string", true},
      {"capture", R"({"followDefaultDevices":1})", "expected a boolean, found a number", true},
      {"output", std::nullopt, ":mono:plain:wav"},
      {"output", "{}", ":mono:plain:wav"},
      {"output", R"({"tracks":"separate","echoCancellation":true,"format":"opus"})",
       ":separate:echo:opus"},
      {"output", R"({"tracks":"mono","format":"flac"})", ":mono:plain:flac"},
      {"output_id", R"({"id":"12","format":"wav"})", "12:mono:plain:wav"},
      {"output", R"({"tracks":"stereo"})",
       "`tracks` for command `output`: expected one of \"mono\" or \"separate\", found "
       "\"stereo\"",
       true},
      {"output", R"({"format":"OPUS"})", R"(expected one of "wav", "opus" or "flac", found "OPUS")",
       true},
      {"output", R"({"format":null})", "found null", true},
      {"output", R"({"echoCancellation":"true"})", "`echoCancellation`", true},
      {"output_id", R"({"format":"opus"})", "`id` for command `output_id`: missing", true},
  };
  for (const Case& c : cases) {
    const auto result = app.call(c.name, c.args);
    ASSERT_TRUE(result.answer);
    if (c.refused) {
      EXPECT_EQ(result.answer->kind, BridgeAnswer::Kind::InvalidArgument) << c.args.value_or("-");
      // A search, not a comparison, so a case may give just the part of the refusal that matters
      // to it.
      EXPECT_NE(result.answer->body.find(c.answer), std::string::npos) << result.answer->body;
    } else {
      // The cases leave out the JSON quotes that the echo rows put around their text.
      EXPECT_TRUE(is_ok(result, "\"" + std::string(c.answer) + "\"")) << c.args.value_or("-");
    }
  }
}

TEST(CommandSurface, CommandFailuresAreBareMessages) {
  TestApp app(kIdTable);
  // The text comes back as the command gave it, without the command's name or the "The request
  // failed:" prefix that escaped exceptions get.
  EXPECT_TRUE(is_error(app.call("failing"), "Unknown recording."));
}

TEST(CommandSurface, TaskCommandsAnswerFromTheRuntimeAndDoNotHoldUpInlineCalls) {
  std::atomic<bool> release{false};
  // The table holds plain function pointers, so its lambdas cannot capture. A static pointer lets
  // slow_task reach this run's `release`.
  static std::atomic<bool>* gate = nullptr;
  gate = &release;
  constexpr std::array table = {
      CommandRow{"slow_task", false, Runs::Task,
                 [](const CommandServices&, const CommandInputs&) -> CommandOutcome {
                   while (!gate->load()) std::this_thread::yield();
                   return std::string("null");
                 }},
      CommandRow{"get_app_version", false, Runs::Inline,
                 [](const CommandServices&, const CommandInputs&) -> CommandOutcome {
                   return kVersionJson;
                 }},
  };
  TestApp app(table);

  std::promise<BridgeAnswer> slow_answer;
  auto slow = slow_answer.get_future();
  // Written before set_value and read after slow.get(), so the promise orders the two threads'
  // accesses and no lock is needed.
  std::thread::id answered_on;
  Responder responder([&](BridgeAnswer a) {
    answered_on = std::this_thread::get_id();
    slow_answer.set_value(std::move(a));
  });
  // Reported as taken at once, before the task has run.
  EXPECT_EQ(app.surface().dispatch("slow_task", std::nullopt, responder), Dispatch::Taken);
  // slow_task is still spinning here, because `release` is set further down. If inline calls
  // waited for tasks, this call would hang rather than fail.
  EXPECT_TRUE(is_ok(app.call("get_app_version"), kVersionJson));
  // The checks before this line are EXPECT, not ASSERT: returning early would leave slow_task
  // spinning with nothing to release it.
  release = true;
  EXPECT_EQ(slow.get().body, "null");
  EXPECT_NE(answered_on, std::this_thread::get_id());
}

TEST(CommandSurface, AFailureThatEscapesACommandIsAnsweredAsItsMessage) {
  static constexpr auto boom = [](const CommandServices&, const CommandInputs&) -> CommandOutcome {
    throw std::runtime_error("boom");
  };
  // The start function succeeds and the work it returns throws later, so the failure has to be
  // caught where the work runs.
  static constexpr auto staged_boom = [](const CommandServices&,
                                         const CommandInputs&) -> CommandStart {
    return CommandWork([]() -> CommandOutcome { throw std::length_error("late boom"); });
  };
  // Throws while starting, before there is any work to hand over.
  static constexpr auto staged_early =
      [](const CommandServices&, const CommandInputs&) -> CommandStart { throw std::bad_alloc(); };
  constexpr std::array table = {
      CommandRow{"inline", false, Runs::Inline, boom},
      CommandRow{"task", false, Runs::Task, boom},
      CommandRow{"staged_late", false, Runs::Staged, nullptr, staged_boom},
      CommandRow{"staged_early", false, Runs::Staged, nullptr, staged_early},
  };
  // With OnWorker the late exception is raised away from the caller, yet the answer must read the
  // same as with Inline.
  for (const auto staged : {testing::StagedWork::Inline, testing::StagedWork::OnWorker}) {
    TestApp app(table, staged);
    EXPECT_TRUE(is_error(app.call("inline"), "The request failed: boom"));
    EXPECT_TRUE(is_error(app.call("task"), "The request failed: boom"));
    EXPECT_TRUE(is_error(app.call("staged_late"), "The request failed: late boom"));
    // Memory running out has its own message instead of the prefix and what() text that the other
    // exceptions get.
    EXPECT_TRUE(is_error(app.call("staged_early"), kNotEnoughMemory));
  }
}

TEST(Settings, VersionReportedToThePageIsTheSettingsVersion) {
  TestApp app;
  // Ties the command to the assembled settings, where the first test compares it with the build
  // constant.
  EXPECT_TRUE(is_ok(app.call("get_app_version"), "\"" + assemble_settings().version + "\""));
}

TEST(Responder, AnswersAtMostOnce) {
  int answers = 0;
  Responder responder([&](BridgeAnswer) { ++answers; });
  std::move(responder).resolve(std::string("1"));
  // std::move is just a cast here, so the same object receives the second call. It must remember
  // that it has answered and drop this one, which keeps the count at 1.
  std::move(responder).reject("again");  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace quillmark
