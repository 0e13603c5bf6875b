// Memory running out in the middle of a finish: the call is answered with a
// message, the recording's files stay as they were, and a later finish
// succeeds. The failure is forced by an allocator limit: this executable
// replaces operator new so that, while armed, large allocations fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "recordings/recordings_fixture.hpp"
#include "support/test_app.hpp"

namespace {

constexpr std::size_t kLarge = 64 * 1024;
std::atomic<bool> g_armed{false};
std::atomic<int> g_large_allowed{0};  // large allocations still let through while armed

void* allocate(std::size_t size) {
  if (size >= kLarge && g_armed.load() && g_large_allowed.fetch_sub(1) <= 0) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::StagedWork;
using testing::TestApp;

struct Limit {
  int large_allowed;  // 0: the first buffer fails; 2: the mix's, once the WAV file is begun
  StagedWork staged;
};

class AllocationFailure : public ::testing::TestWithParam<Limit> {};

TEST_P(AllocationFailure, FinishAnswersAMessageKeepsTheFilesAndCanBeRepeated) {
  TestApp app(command_table(), GetParam().staged);
  const fs::path folder = app.data_dir() / "recordings" / "1700000000000";
  std::vector<float> voice(3 * 16000);
  for (std::size_t i = 0; i < voice.size(); ++i)
    voice[i] = 0.3F * static_cast<float>(i % 80) / 80.0F;
  testing::write_samples(folder / "mic.f32", voice);
  testing::write_samples(folder / "system.f32", std::vector<float>(2 * 16000, 0.05F));

  g_large_allowed = GetParam().large_allowed;
  g_armed = true;
  const auto refused = app.call("finish_recording", R"({"id":"1700000000000"})");
  g_armed = false;
  ASSERT_TRUE(refused.answer);
  EXPECT_EQ(refused.answer->kind, BridgeAnswer::Kind::Error);
  EXPECT_EQ(refused.answer->body, kNotEnoughMemory);
  EXPECT_EQ(fs::file_size(folder / "mic.f32"), 4U * voice.size());
  EXPECT_EQ(fs::file_size(folder / "system.f32"), 4U * 2 * 16000);
  EXPECT_FALSE(fs::exists(folder / "meeting.wav"));
  EXPECT_FALSE(fs::exists(folder / "meeting.wav.partial"));

  const auto finished = app.call("finish_recording", R"({"id":"1700000000000"})");
  ASSERT_TRUE(finished.answer);
  ASSERT_EQ(finished.answer->kind, BridgeAnswer::Kind::Ok) << finished.answer->body;
  EXPECT_EQ(finished.answer->body.rfind("[82,73,70,70,", 0), 0U);
  EXPECT_EQ(fs::file_size(folder / "meeting.wav"), 44U + 2U * voice.size());
}

INSTANTIATE_TEST_SUITE_P(Limits, AllocationFailure,
                         ::testing::Values(Limit{0, StagedWork::Inline},
                                           Limit{2, StagedWork::Inline},
                                           Limit{2, StagedWork::OnWorker}));

}  // namespace
}  // namespace quillmark
