/*
 * Runs the items on the calling thread and its helpers, which claim indexes from one shared
 * counter. Each outcome goes into its item's own slot, so the slots need no lock; they are read
 * only after the joins.
 */
#include "recordings/parallel_work.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmark {

expected<void, std::string> run_in_parallel(std::span<const WorkItem> items, std::size_t threads) {
  std::vector<std::optional<expected<void, std::string>>> results(items.size());
  std::vector<std::exception_ptr> escaped(items.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
      // After a failure the rest would be thrown away: skipped.
      if (stop.load(std::memory_order_relaxed)) continue;
      try {
        results[i] = items[i]();
        if (!*results[i]) stop.store(true, std::memory_order_relaxed);
      } catch (...) {
        // An exception leaving a helper thread would end the program, so it is carried to the
        // caller.
        escaped[i] = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(threads, items.size());
  helpers.reserve(wanted);
  // Counts from 1 because the caller works too: 4 threads for 3 items start 2 helpers.
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // The threads already running and the caller share out the items.
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  // In item order: of several failures, the lowest index is reported, not the earliest in time.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (escaped[i]) std::rethrow_exception(escaped[i]);
    if (results[i] && !*results[i]) return unexpected(std::move(results[i]->error()));
  }
  return {};
}

}  // namespace quillmark
