#pragma once

// Sleeping on a 32-bit word until another thread changes it and says so, with
// no spinning first: the spool writers wait this way between blocks, many
// times a second for hours, and a spin before each sleep costs more CPU than
// the wait saves. (std::atomic::wait spins and yields before it sleeps.)

#include <atomic>
#include <cstdint>

namespace quillmark {

// Sleeps while `word` holds `expected`; may also return for no reason, so
// callers check their condition again.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;

// Wakes one thread sleeping on `word`.
void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept;

}  // namespace quillmark
