#pragma once

// Recording folders built by hand, for the store and mixdown tests.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillmark::testing {

// A file of `count` zero bytes, sparse where the file system allows.
inline void write_bytes(const std::filesystem::path& path, std::uintmax_t count) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, count);
}

inline void write_samples(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  for (const float s : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &s, 4);
    const char le[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8U),
                        static_cast<char>(bits >> 16U), static_cast<char>(bits >> 24U)};
    out.write(le, 4);
  }
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quillmark::testing
