/*
 * Sleeps and wakes threads on a 32-bit word through the futex call on Linux, address waits on
 * Windows and std::atomic elsewhere; the word must change before the wake, or the sleeper finds
 * the old value and sleeps again.
 */
#include "capture/futex.hpp"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace quillmark {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

#if defined(__linux__)

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  // EAGAIN (the word changed already) and EINTR both just return.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            nullptr, nullptr, 0);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

#elif defined(_WIN32)

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  // The value to compare with is passed by address, hence the pointer to the parameter; the call
  // sleeps only while the word still matches it.
  WaitOnAddress(&word, &expected, sizeof expected, INFINITE);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
  WakeByAddressSingle(&word);
}

#else

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  word.wait(expected, std::memory_order_acquire);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
  word.notify_one();
}

#endif

}  // namespace quillmark
