#include "capture/spool_writer.hpp"

namespace quillmark {

std::thread start_spool_writer(BlockReceiver receiver, std::filesystem::path spool_path,
                               std::uint32_t sample_rate) {
  (void)spool_path;
  (void)sample_rate;
  return std::thread([r = std::move(receiver)]() mutable {
    while (r.receive()) {
    }
  });
}

}  // namespace quillmark
