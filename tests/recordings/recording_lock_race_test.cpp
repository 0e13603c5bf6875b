// The recording lock raced: several threads, and several processes, taking
// one recording's lock, checking it and removing the folder as fast as they
// can. Whoever holds the lock must be its only holder, and must see it held
// under the folder's lock file: a holder of a lock file that was removed
// meanwhile holds nothing anybody else looks at, and a listing in another
// process would remove a recording that is being recorded.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "recordings/recording_lock.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What all racers share; in memory that a fork shares too.
struct Tally {
  std::atomic<int> holders{0};
  std::atomic<long> takes{0};
  std::atomic<long> doubles{0};   // a take while someone else held it
  std::atomic<long> unseen{0};    // held, yet the folder's lock file says free
  std::atomic<long> removals{0};  // attempts: others may keep it busy
};

class SharedTally {
 public:
  SharedTally() {
    void* memory =
        ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    tally_ = new (memory) Tally();
  }
  ~SharedTally() { ::munmap(tally_, sizeof(Tally)); }
  SharedTally(const SharedTally&) = delete;
  SharedTally& operator=(const SharedTally&) = delete;
  Tally& operator*() const { return *tally_; }
  Tally* operator->() const { return tally_; }

 private:
  Tally* tally_;
};

// One racer: takes the lock, checks that it alone holds it, and now and
// then removes the folder (after which the next taker makes it again, as a
// new capture would).
void race(const fs::path& folder, Tally& tally, Clock::time_point until, bool removes) {
  long held = 0;
  while (Clock::now() < until) {
    auto lock = RecordingLock::take(folder);
    if (!lock) {
      if (lock.error().why == RecordingLock::Refusal::Gone) {
        std::error_code ignored;
        fs::create_directory(folder, ignored);
      }
      std::this_thread::yield();
      continue;
    }
    ++held;
    tally.takes.fetch_add(1);
    if (tally.holders.fetch_add(1) != 0) tally.doubles.fetch_add(1);
    if (!RecordingLock::held(folder)) tally.unseen.fetch_add(1);
    std::this_thread::yield();
    tally.holders.fetch_sub(1);
    if (removes && held % 3 == 1) {
      tally.removals.fetch_add(1);
      static_cast<void>(lock->remove_folder());
    }
  }
}

void race_threads(const fs::path& folder, Tally& tally, Clock::time_point until, int threads) {
  std::vector<std::thread> racers;
  for (int t = 0; t < threads; ++t) {
    racers.emplace_back([&, t] { race(folder, tally, until, t < 2); });
  }
  for (auto& racer : racers) racer.join();
}

void expect_one_holder_at_a_time(const Tally& tally) {
  EXPECT_EQ(tally.doubles.load(), 0)
      << "two holders at once, in " << tally.takes.load() << " takes";
  EXPECT_EQ(tally.unseen.load(), 0)
      << "a holder the lock file did not show, in " << tally.takes.load() << " takes";
  // The race must have been run: many takes, and removals among them.
  EXPECT_GT(tally.takes.load(), 20);
  EXPECT_GT(tally.removals.load(), 0);
  std::printf("%ld takes, %ld removals\n", tally.takes.load(), tally.removals.load());
}

TEST(RecordingLockRace, ThreadsTakingCheckingAndRemoving) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "1765800000000";
  fs::create_directories(folder);
  SharedTally tally;
  race_threads(folder, *tally, Clock::now() + std::chrono::milliseconds(1000), 4);
  expect_one_holder_at_a_time(*tally);
}

TEST(RecordingLockRace, ProcessesTakingCheckingAndRemoving) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "1765800000000";
  fs::create_directories(folder);
  SharedTally tally;
  const auto until = Clock::now() + std::chrono::milliseconds(1000);
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Only this process's own calls from here: no gtest, no exit handlers.
      race(folder, *tally, until, p < 2);
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  expect_one_holder_at_a_time(*tally);
}

}  // namespace
}  // namespace quillmark
