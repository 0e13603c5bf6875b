#include "platform/shell/webkitgtk/web_extensions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Names the folder after the modules, so two builds never share one.
std::string folder_name(std::span<const WebExtensionModule> modules) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  const auto add = [&](std::uint8_t b) { hash = (hash ^ b) * 0x100000001b3ULL; };
  for (const auto& module : modules) {
    for (const char c : module.file_name) add(static_cast<std::uint8_t>(c));
    add(0);
    for (const std::uint8_t b : module.image) add(b);
  }
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
  return std::string("web-process-extension-") + hex.data();
}

bool holds_image(const fs::path& file, std::span<const std::uint8_t> image) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  return bytes.size() == image.size() &&
         std::equal(bytes.begin(), bytes.end(), image.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Written under a temporary name and renamed, so a web process never loads
// half a file.
expected<void, std::string> write_image(const fs::path& file, std::span<const std::uint8_t> image) {
  std::string temp = (file.parent_path() / ".extension-XXXXXX").string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return unexpected(system_error_text(errno));
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t wrote = write(fd, image.data() + done, image.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  const int error = done == image.size() ? (fsync(fd) == 0 ? 0 : errno) : errno;
  close(fd);
  if (error == 0 && rename(temp.c_str(), file.c_str()) == 0) return {};
  const int failure = error != 0 ? error : errno;
  unlink(temp.c_str());
  return unexpected(system_error_text(failure != 0 ? failure : EIO));
}

}  // namespace

expected<fs::path, std::string> install_web_extensions(
    const fs::path& cache_dir, std::span<const WebExtensionModule> modules) {
  const fs::path folder = cache_dir / folder_name(modules);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected(ec.message());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  for (const auto& module : modules) {
    const fs::path file = folder / fs::path(std::string(module.file_name));
    if (holds_image(file, module.image)) continue;
    if (auto written = write_image(file, module.image); !written) {
      return unexpected(std::move(written.error()));
    }
  }
  return folder;
}

bool enable_web_extensions(WebKitWebContext* context, const fs::path& cache_dir) {
  const auto folder = install_web_extensions(cache_dir, web_extension_modules());
  if (!folder) {
    std::fprintf(stderr, "[window] the web-process extensions could not be written: %s\n",
                 folder.error().c_str());
    return false;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  return true;
}

}  // namespace quillmark
