/*
 * Feeds request lines to a HeadlessHost through string streams and compares the whole output, byte
 * for byte, with the expected JSON lines. Each call to serve builds its own app, host and streams,
 * so order matters only among the lines of one input. The command table can be swapped, which lets
 * a test choose what a command answers without recording anything. Expected text passes through
 * with_version wherever it holds the version mark.
 */
#include "platform/shell/headless/headless_host.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "quillmark/build_settings.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

// The expected answers name the build's version as "@version@".
std::string with_version(std::string text) {
  constexpr std::string_view kMark = "@version@";
  // The search resumes where the replacement begins, not after it, so the loop ends only if
  // build::kVersion does not contain the mark.
  for (std::size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) {
    text.replace(at, kMark.size(), build::kVersion);
  }
  return text;
}

// The span only views the caller's rows, so they must live until serve returns.
std::string serve(std::string_view input, std::span<const CommandRow> table = command_table()) {
  testing::TestApp app(table);
  std::istringstream in{std::string(input)};
  std::ostringstream out;
  HeadlessHost host(app.surface(), app.tasks(), out);
  // Refused requests do not change the result: run returns 0 at the end of input even when every
  // line was bad.
  EXPECT_EQ(host.run(in), 0);
  return out.str();
}

TEST(HeadlessHost, AnswersEachRequestOnOneLine) {
  struct Case {
    std::string_view request;
    std::string_view answer;
  };
  // The host echoes "seq" as it came, be it number, string or object, ahead of the result, and
  // leaves it out when the request has none. Command names match by exact case.
  const Case cases[] = {
      {R"({"call":"get_app_version","seq":1})", R"({"seq":1,"ok":"@version@"})"},
      {R"({"call":"get_app_version"})", R"({"ok":"@version@"})"},
      {R"({"call":"get_app_version","seq":{"tag":"x y"},"args":{"id":1}})",
       R"({"seq":{"tag":"x y"},"ok":"@version@"})"},
      {R"({"call":"get_audio_capture_status","seq":"s"})",
       R"({"seq":"s","ok":{"recording":false,"elapsedSeconds":0.0,"mic":false,"system":false,"micLevel":0.0,"systemLevel":0.0}})"},
      {R"({"call":"Get_app_version","seq":2})",
       R"({"seq":2,"error":"command Get_app_version not found","bridge":"not-found"})"},
      {R"({"seq":3})",
       R"({"seq":3,"error":"the request needs \"call\": the command name as a string","bridge":"invalid-argument"})"},
      {"not json", R"({"error":"the request is not valid JSON","bridge":"invalid-argument"})"},
      {"[1,2]", R"({"error":"the request must be a JSON object","bridge":"invalid-argument"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve(std::string(c.request) + "\n"), with_version(std::string(c.answer) + "\n"))
        << c.request;
  }
}

TEST(HeadlessHost, GoesOnAfterABadLineAndSkipsBlankLines) {
  // Four lines go in and three answers come out, because the blank one gets none.
  const std::string out = serve(
      "garbage\n"
      "\n"
      R"({"call":"get_app_version","seq":1})"
      "\n"
      R"({"call":"get_app_version","seq":2})");  // last line without a newline
  EXPECT_EQ(out,
            with_version(R"({"error":"the request is not valid JSON","bridge":"invalid-argument"})"
                         "\n"
                         R"({"seq":1,"ok":"@version@"})"
                         "\n"
                         R"({"seq":2,"ok":"@version@"})"
                         "\n"));
}

TEST(HeadlessHost, RefusesLinesTooDeepOrTooLongAndGoesOn) {
  const std::string deep(HeadlessHost::kMaxDepth + 1, '[');
  // The outer object is itself a level, so kMaxDepth - 1 arrays inside it land exactly on the
  // limit and pass.
  const std::string just_deep_enough = R"({"call":"get_app_version","seq":1,"args":)" +
                                       std::string(HeadlessHost::kMaxDepth - 1, '[') +
                                       std::string(HeadlessHost::kMaxDepth - 1, ']') + "}";
  // Brackets inside a string are text and must not count as nesting.
  const std::string brackets_in_a_string =
      R"({"call":"get_app_version","seq":")" + std::string(1000, '[') + R"("})";
  // The string value alone fills kMaxLineBytes, so the JSON around it takes the line over the
  // limit.
  const std::string long_line = R"({"call":"get_app_version","seq":")" +
                                std::string(HeadlessHost::kMaxLineBytes, 'x') + R"("})";
  // At about 100,000 bytes this stays under the length limit, so the depth error is the one
  // expected. Neither refusal echoes a "seq".
  const std::string hugely_deep = R"({"call":"get_app_version","seq":)" + std::string(100'000, '[');
  const std::string out =
      serve(deep + "\n" + just_deep_enough + "\n" + brackets_in_a_string + "\n" + long_line + "\n" +
            hugely_deep + "\n" + R"({"call":"get_app_version","seq":2})" + "\n");
  const std::string too_deep =
      R"({"error":"the request nests deeper than 64 levels","bridge":"invalid-argument"})";
  EXPECT_EQ(
      out,
      with_version(
          too_deep + "\n" + R"({"seq":1,"ok":"@version@"})" + "\n" + R"({"seq":")" +
          std::string(1000, '[') + R"(","ok":"@version@"})" + "\n" +
          R"({"error":"the request is longer than 1048576 bytes","bridge":"invalid-argument"})" +
          "\n" + too_deep + "\n" + R"({"seq":2,"ok":"@version@"})" + "\n"));
}

CommandOutcome bytes_by_id(const CommandServices&, const CommandInputs& in) {
  // 0 and 255 are the ends of the byte range; both must come out as plain decimal numbers.
  if (in.id == "memory") return ByteResult(std::vector<std::uint8_t>{82, 73, 70, 70, 0, 255});
  if (in.id == "none") return ByteResult(std::vector<std::uint8_t>{});
  return unexpected(std::string("Unknown recording."));
}

TEST(HeadlessHost, ByteResultsAreWrittenAsJsonArrays) {
  // The command's own error, unlike the host's refusals, is written without a "bridge" field.
  constexpr std::array table = {CommandRow{"finish_recording", true, Runs::Inline, bytes_by_id}};
  EXPECT_EQ(serve(R"({"call":"finish_recording","args":{"id":"memory"},"seq":7})"
                  "\n"
                  R"({"call":"finish_recording","args":{"id":"none"}})"
                  "\n"
                  R"({"call":"finish_recording","args":{"id":"x"}})",
                  table),
            R"({"seq":7,"ok":[82,73,70,70,0,255]})"
            "\n"
            R"({"ok":[]})"
            "\n"
            R"({"error":"Unknown recording."})"
            "\n");
}

}  // namespace
}  // namespace quillmark
