#include "commands/byte_array_json.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "common/little_endian.hpp"

namespace quillmark {
namespace {

// Each byte value's decimal digits followed by a comma, padded to four bytes so
// that every element is written with one fixed-size copy; the cursor then
// advances by the text's true length. Text and length live in separate tables
// so one element costs two small loads.
struct Tables {
  std::array<std::uint32_t, 256> text{};
  std::array<std::uint8_t, 256> length{};
};

constexpr Tables make_tables() {
  Tables tables;
  for (unsigned value = 0; value < 256; ++value) {
    std::array<char, 4> chars{};
    std::uint8_t n = 0;
    if (value >= 100) chars[n++] = static_cast<char>('0' + value / 100);
    if (value >= 10) chars[n++] = static_cast<char>('0' + value / 10 % 10);
    chars[n++] = static_cast<char>('0' + value % 10);
    chars[n++] = ',';
    // Little-endian order of the characters in memory, whatever the host.
    std::uint32_t packed = 0;
    for (int k = 3; k >= 0; --k) {
      packed = (packed << 8U) | static_cast<std::uint8_t>(chars[static_cast<std::size_t>(k)]);
    }
    tables.text[value] = packed;
    tables.length[value] = n;
  }
  return tables;
}

constexpr Tables kTables = make_tables();

inline void store_le32(char* out, std::uint32_t value) {
  value = little_endian32(value);
  std::memcpy(out, &value, 4);
}

}  // namespace

std::size_t encoded_byte_array_size(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 2;
  std::size_t size = 1;  // '[' ; the last element's comma becomes ']'
  for (const std::uint8_t b : bytes) size += kTables.length[b];
  return size;
}

std::size_t write_byte_array(std::span<const std::uint8_t> bytes, char* out) {
  if (bytes.empty()) {
    std::memcpy(out, "[]", 2);
    return 2;
  }
  char* cursor = out;
  *cursor++ = '[';
  for (const std::uint8_t b : bytes) {
    store_le32(cursor, kTables.text[b]);
    cursor += kTables.length[b];
  }
  cursor[-1] = ']';
  return static_cast<std::size_t>(cursor - out);
}

expected<void, std::string> stream_byte_array(const ByteResult& bytes,
                                              const std::function<void(std::string_view)>& sink) {
  // Each piece carries its elements joined by commas; a comma before every
  // piece but the first joins the pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 20U;
  std::string text(1 + 4 * kPiece + 3, '\0');
  bool first = true;
  const auto read = bytes.read_in_pieces(kPiece, [&](std::span<const std::uint8_t> piece) {
    char* cursor = text.data();
    *cursor++ = first ? '[' : ',';
    first = false;
    for (const std::uint8_t b : piece) {
      store_le32(cursor, kTables.text[b]);
      cursor += kTables.length[b];
    }
    sink({text.data(),
          static_cast<std::size_t>(cursor - text.data() - 1)});  // without the last comma
  });
  sink(first ? "[]" : "]");
  return read;
}

std::string encode_byte_array(std::span<const std::uint8_t> bytes) {
  const std::size_t size = encoded_byte_array_size(bytes);
  std::string out;
  out.resize_and_overwrite(size + 3,
                           [&](char* data, std::size_t) { return write_byte_array(bytes, data); });
  return out;
}

}  // namespace quillmark
