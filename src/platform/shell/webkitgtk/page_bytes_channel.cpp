#include "platform/shell/webkitgtk/page_bytes_channel.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "platform/shell/webkitgtk/page_bytes_protocol.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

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
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// A descriptor of `bytes` the web process can read from offset 0: the file
// they live in, or a sealed memory file holding a copy.
int descriptor_of(const ByteResult& bytes) {
  if (const ReadOnlyFile* file = bytes.file()) return fcntl(file->descriptor(), F_DUPFD_CLOEXEC, 0);
  const auto memory = bytes.in_memory();
  const int fd = memfd_create("quillmark-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < memory.size()) {
    const ssize_t wrote = write(fd, memory.data() + done, memory.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  if (done != memory.size() ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string new_token() {
  std::random_device source;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::array<char, 9> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x", source());
    token += hex.data();
  }
  return token;
}

struct Sending {
  std::string token;
  PageBytesSent done;
};

}  // namespace

expected<fs::path, std::string> install_web_extensions(const fs::path& cache_dir,
                                                       std::span<const WebExtensionModule> modules) {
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

std::span<const WebExtensionModule> web_extension_modules() {
  static const std::array modules = {
      WebExtensionModule{"quillmark-page-bytes.so", page_bytes_extension_image()},
  };
  return modules;
}

void enable_web_extensions(WebKitWebContext* context, const fs::path& cache_dir) {
  const auto folder = install_web_extensions(cache_dir, web_extension_modules());
  if (!folder) {
    std::fprintf(stderr, "[window] large answers go through the local origin: %s\n",
                 folder.error().c_str());
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
}

void send_bytes_to_page(WebKitWebView* view, const ByteResult& bytes, const std::string& origin,
                        PageBytesSent done) {
  const int fd = descriptor_of(bytes);
  if (fd < 0) {
    done(std::nullopt);
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  auto* sending = new Sending{new_token(), std::move(done)};
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_bytes::kMessageName,
      g_variant_new(page_bytes::kMessageFormat, sending->token.c_str(), origin.c_str(),
                    static_cast<guint64>(bytes.size())),
      fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sending> sent(static_cast<Sending*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (reply == nullptr) {
          g_clear_error(&error);
          sent->done(std::nullopt);
          return;
        }
        g_object_unref(reply);
        sent->done(std::move(sent->token));
      },
      sending);
}

}  // namespace quillmark
