/*
 * Sleeps and wakes threads on a 32-bit word through the Windows address waits; the word must hold
 * its new value before the wake.
 */
#include "capture/futex.hpp"

#include <windows.h>

namespace quillmark {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  WaitOnAddress(&word, &expected, sizeof expected, INFINITE);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
  WakeByAddressSingle(&word);
}

}  // namespace quillmark
