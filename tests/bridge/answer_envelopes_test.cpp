/*
 * Pins the exact JSON text in which a bridge answer travels back to its caller, and the size at
 * which an answer stops travelling that way. An envelope is made in two steps: envelope_start
 * opens the object, with the sequence value if there is one, and answer_envelope or
 * stream_bytes_envelope adds the result and closes it. The path functions then choose by size, and
 * for bytes also by what the page accepts, whether an answer stays inline.
 */
#include "bridge/answer_envelopes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/answer_path.hpp"

namespace quillmark {
namespace {

using Kind = BridgeAnswer::Kind;

TEST(AnswerEnvelopes, WholeAnswers) {
  struct Case {
    // Holds JSON text that goes into the envelope unquoted: "7" comes out as the number 7, and
    // {"t":"x"} stays an object.
    std::optional<std::string> seq;
    BridgeAnswer answer;
    // Adds the "bridge" member to NotFound and InvalidArgument only; a plain Error looks the same
    // with or without it.
    bool name_refusals;
    std::string envelope;
  };
  const Case cases[] = {
      {std::nullopt, {Kind::Ok, R"({"a":[1,2]})"}, false, R"({"ok":{"a":[1,2]}})"},
      {std::nullopt, {Kind::Error, "it \"broke\""}, false, R"({"error":"it \"broke\""})"},
      // The page reads every refusal as a plain error...
      {std::nullopt,
       {Kind::NotFound, "command x not found"},
       false,
       R"({"error":"command x not found"})"},
      {std::nullopt, {Kind::InvalidArgument, "bad id"}, false, R"({"error":"bad id"})"},
      // ...the headless host's lines name the bridge's own.
      {"7", {Kind::Ok, "true"}, true, R"({"seq":7,"ok":true})"},
      {R"({"t":"x"})", {Kind::Error, "no"}, true, R"({"seq":{"t":"x"},"error":"no"})"},
      {"1",
       {Kind::NotFound, "command x not found"},
       true,
       R"({"seq":1,"error":"command x not found","bridge":"not-found"})"},
      {std::nullopt,
       {Kind::InvalidArgument, "bad id"},
       true,
       R"({"error":"bad id","bridge":"invalid-argument"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_envelope(envelope_start(c.seq), c.answer, c.name_refusals), c.envelope);
  }
  // The input holds a real newline, while the raw literal expects a backslash and an n, so control
  // characters must be escaped.
  EXPECT_EQ(error_envelope("a\nb"), R"({"error":"a\nb"})");
  EXPECT_EQ(fetch_envelope("quillmark://localhost/.answer/t", "bytes"),
            R"({"fetch":"quillmark://localhost/.answer/t","as":"bytes"})");
  EXPECT_EQ(take_envelope("tok"), R"({"take":"tok"})");
}

TEST(AnswerEnvelopes, BytesStreamAsAnArray) {
  std::string out;
  std::vector<std::string> pieces;
  // The opening text ends in a comma, so the stream supplies only the "ok" member and the closing
  // brace.
  const auto streamed =
      stream_bytes_envelope(R"({"bytes":true,)", ByteResult(std::vector<std::uint8_t>{0, 82, 255}),
                            [&](std::string_view piece) {
                              out += piece;
                              pieces.emplace_back(piece);
                            });
  ASSERT_TRUE(streamed);
  EXPECT_EQ(out, R"({"bytes":true,"ok":[0,82,255]})");
  // The joined text alone would also match one big write; the count shows that the answer went out
  // in parts.
  EXPECT_GT(pieces.size(), 2U);

  out.clear();
  ASSERT_TRUE(stream_bytes_envelope(envelope_start("2"), ByteResult(std::vector<std::uint8_t>{}),
                                    [&](std::string_view piece) { out += piece; }));
  EXPECT_EQ(out, R"({"seq":2,"ok":[]})");
}

TEST(AnswerPath, LargeAnswersLeaveTheReply) {
  struct Case {
    std::uint64_t size;
    bool bytes;
    bool page_takes_bytes;
    AnswerPath path;
  };
  // A byte answer leaves at a quarter of this limit: 249 * 4 = 996 is still below it, 250 * 4 =
  // 1000 reaches it.
  constexpr std::size_t kLarge = 1000;
  const Case cases[] = {
      {0, false, false, AnswerPath::Inline},        {999, false, true, AnswerPath::Inline},
      {1000, false, true, AnswerPath::LocalOrigin},  // JSON never takes the byte channel
      {249, true, true, AnswerPath::Inline},         // a byte is about 3.6 characters inline
      {250, true, true, AnswerPath::PageBytes},     {250, true, false, AnswerPath::LocalOrigin},
  };
  for (const auto& c : cases) {
    const AnswerPath path = c.bytes ? byte_answer_path(c.size, c.page_takes_bytes, kLarge)
                                    : json_answer_path(c.size, kLarge);
    EXPECT_EQ(path, c.path) << c.size << (c.bytes ? " bytes" : " json");
  }
  EXPECT_EQ(json_answer_path(kLargeAnswer - 1), AnswerPath::Inline);
  EXPECT_EQ(byte_answer_path(kLargeAnswer / 4, true), AnswerPath::PageBytes);
}

}  // namespace
}  // namespace quillmark
