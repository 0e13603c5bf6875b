// Long recordings finished through the window: the page gets the very bytes
// that `quillmark-dsp mixdown` makes of the same spool files, for an hour as
// a plain array and for three hours as a Uint8Array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell_harness.hpp"
#include "support/long_recording.hpp"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// One run: how many minutes of recording to write, and whether the page asks for the result with
// {binary: true}.
struct Case {
  unsigned minutes;
  bool binary;
};

// Length and checksum of a file, as the page computes them.
std::string file_summary(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  std::uint32_t sum = 0;
  std::uint64_t length = 0;
  // The last, short block makes read() fail but leaves gcount() above zero, so it is still summed;
  // the read after it gets nothing and ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      // Wraps at 32 bits like the page's >>> 0. The cast keeps bytes from 128 up positive where
      // char is signed; bytes 1, 2 give 1 * 31 + 2 = 33.
      sum = sum * 31U + static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(i)]);
    }
    length += static_cast<std::uint64_t>(in.gcount());
  }
  // Compared as text, so key order and spacing must match what JSON.stringify gives for the page's
  // object.
  return R"({"length":)" + std::to_string(length) + R"(,"sum":)" + std::to_string(sum) + "}";
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  // With both ends given, a file that is only the beginning of the other is unequal.
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

class ShellLongRecording : public ::testing::TestWithParam<Case> {};

TEST_P(ShellLongRecording, FinishesWithTheBytesOfTheReferenceMix) {
  const std::string dsp = env_or_empty("QM_SHELL_TEST_DSP");
  if (dsp.empty()) GTEST_SKIP() << "QM_SHELL_TEST_DSP names no quillmark-dsp";
  ShellHarness h;
  const fs::path folder = *h.recordings().dir() / "1700000000000";
  write_long_recording(folder, GetParam().minutes);
  TempDir scratch;
  const fs::path reference = scratch.path() / "reference";
  fs::create_directories(reference);
  // Links share the spool data without copying hours of samples, and the reference keeps its names
  // when finishing removes those in the recording's folder.
  for (const char* name : {"mic.f32", "system.f32"})
    fs::create_hard_link(folder / name, reference / name);
  ASSERT_EQ(std::system((dsp + " mixdown '" + reference.string() + "' >/dev/null").c_str()), 0);
  const fs::path expected = reference / "meeting.wav";

  const std::string options = GetParam().binary ? ", {binary: true}" : "";
  // Summing in the page brings back two numbers instead of the whole array. If the script fails,
  // its error text lands in `page` and shows up in the comparison below.
  const std::string page =
      h.js("const a = await window.__QUILLMARK__.invoke('finish_recording', {id: '1700000000000'}" +
           options +
           ");"
           "let sum = 0; for (let i = 0; i < a.length; i++) sum = (sum * 31 + a[i]) >>> 0;"
           "return {length: a.length, sum: sum};")
          .json;
  EXPECT_EQ(page, file_summary(expected));
  EXPECT_TRUE(same_file(folder / "meeting.wav", expected));
  EXPECT_FALSE(fs::exists(folder / "mic.f32"));
  EXPECT_FALSE(fs::exists(folder / "system.f32"));
}

INSTANTIATE_TEST_SUITE_P(HourAndThreeHours, ShellLongRecording,
                         ::testing::Values(Case{60, false}, Case{180, true}), [](const auto& test) {
                           // Gives 60_minutes_plain and 180_minutes_binary.
                           return std::to_string(test.param.minutes) + "_minutes_" +
                                  (test.param.binary ? "binary" : "plain");
                         });

}  // namespace
}  // namespace quillmark::testing
