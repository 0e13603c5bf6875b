#include "recordings/mixdown.hpp"

namespace quillmark {

expected<std::vector<std::uint8_t>, std::string> mixdown(const std::filesystem::path& folder) {
  (void)folder;
  return unexpected(std::string(kNoAudioCaptured));
}

}  // namespace quillmark
