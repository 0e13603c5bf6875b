#include "platform/shell/webkitgtk/page_bytes_channel.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "platform/shell/webkitgtk/page_bytes_protocol.hpp"
#include "platform/shell/webkitgtk/unguessable_token.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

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

struct Sending {
  std::string token;
  PageBytesSent done;
};

}  // namespace

void send_bytes_to_page(WebKitWebView* view, const ByteResult& bytes, const std::string& origin,
                        PageBytesSent done) {
  const int fd = descriptor_of(bytes);
  if (fd < 0) {
    done(std::nullopt);
    return;
  }
  const auto fds = adopt_ref(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
  auto sending = std::make_unique<Sending>(Sending{unguessable_token(), std::move(done)});
  // Floating, as the variant in it: sending the message takes it.
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_bytes::kMessageName,
      g_variant_new(page_bytes::kMessageFormat, sending->token.c_str(), origin.c_str(),
                    static_cast<guint64>(bytes.size())),
      fds.get());
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const auto sent = take_from_c<Sending>(data);
        GErrorPtr error;
        const auto reply = adopt_ref(webkit_web_view_send_message_to_page_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!reply) {
          sent->done(std::nullopt);
          return;
        }
        sent->done(std::move(sent->token));
      },
      give_to_c(std::move(sending)));
}

}  // namespace quillmark
