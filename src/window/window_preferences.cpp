/*
 * Loading starts from the default preferences and changes the zoom only where a line parses in
 * full, so a failed read needs no error path. Saving builds the whole text in memory, writes it to
 * a temporary name beside the target, and renames it only after write and sync succeeded. A
 * failure up to and including the rename removes the temporary file and leaves the target as it
 * was.
 */
#include "window/window_preferences.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>

#include "common/file_sync.hpp"
#include "common/stdio_file.hpp"

namespace quillmark {
namespace {

constexpr std::string_view kZoomKey = "zoom=";
// Far more than the file ever holds: a file this large is not ours.
constexpr std::size_t kLargestFile = 4096;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The C library need not set errno when a stdio call fails; EIO stands in then, since a code of 0
// would read as success.
std::error_code last_error() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace

WindowPreferences load_window_preferences(const std::filesystem::path& file) {
  WindowPreferences preferences;
  const std::unique_ptr<std::FILE, FileCloser> in(open_file(file, "rb"));
  if (!in) return preferences;
  std::string text(kLargestFile, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), in.get()));
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The last line may lack its newline. Without this case npos + 1 would wrap to 0 and the loop
    // would read the same line forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kZoomKey)) continue;
    const std::string_view value = line.substr(kZoomKey.size());
    double zoom = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), zoom);
    // The number must fill the whole value: "zoom=1.25x" stops at the x and is skipped. Of several
    // valid lines the last one wins.
    if (error == std::errc{} && stop == value.data() + value.size())
      preferences.zoom = sane_zoom(zoom);
  }
  return preferences;
}

std::error_code save_window_preferences(const std::filesystem::path& file,
                                        const WindowPreferences& preferences) {
  char digits[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // which fits easily in 32 characters.
  const auto written = std::to_chars(digits, digits + sizeof digits, preferences.zoom);
  std::string text(kZoomKey);
  text.append(digits, written.ptr);
  text += '\n';

  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    // Cleared so that last_error() does not report an older failure. The enclosing block closes
    // the file before the rename.
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> out(open_private_file(temporary));
    if (!out) return last_error();
    if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
      // Taken before remove(), which may overwrite errno.
      const std::error_code failed = last_error();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return failed;
    }
    if (const int synced = sync_file(out.get()); synced != 0) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return {synced, std::generic_category()};
    }
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, file, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return renamed;
  }
  // The new file is already in place here, so an error means only that the rename may not outlast
  // a crash.
  if (const int synced = sync_folder(file.parent_path()); synced != 0) {
    return {synced, std::generic_category()};
  }
  return {};
}

}  // namespace quillmark
