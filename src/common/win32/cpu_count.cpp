/*
 * Reports the hardware thread count, with an unknown 0 becoming 1.
 */
#include "common/cpu_count.hpp"

#include <thread>

namespace quillmark {

unsigned usable_cpus() noexcept {
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

}  // namespace quillmark
