#include "platform/install/linux/run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace quillmark {
namespace {

constexpr std::size_t kKeptOutput = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Feeds the program's input: the head, then the descriptor's content, in
// pieces as the program takes them.
class InputPump {
 public:
  InputPump(std::string head, int source) : pending_(std::move(head)), source_(source) {}

  // Sends what the socket takes now. False once everything is sent, or the
  // program stopped reading (then the rest is dropped).
  bool send_some(int socket) {
    for (;;) {
      if (sent_ == pending_.size()) {
        if (!refill()) return false;
      }
      const ssize_t n =
          ::send(socket, pending_.data() + sent_, pending_.size() - sent_, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      sent_ += static_cast<std::size_t>(n);
    }
  }

 private:
  bool refill() {
    if (source_ < 0) return false;
    pending_.resize(1 << 16);
    sent_ = 0;
    for (;;) {
      const ssize_t n = ::read(source_, pending_.data(), pending_.size());
      if (n < 0 && errno == EINTR) continue;
      // A read error ends the input early: the program sees less than it
      // was told, and refuses.
      if (n <= 0) {
        pending_.clear();
        source_ = -1;
        return false;
      }
      pending_.resize(static_cast<std::size_t>(n));
      return true;
    }
  }

  std::string pending_;
  std::size_t sent_ = 0;
  int source_;
};

}  // namespace

expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                 const ProcessOptions& options) {
  if (argv.empty()) return unexpected(std::string("no program to run"));
  int ends[2] = {-1, -1};
  // Close-on-exec, so that programs other threads start never hold the
  // write end open and keep this reader waiting.
  if (::pipe2(ends, O_CLOEXEC) != 0) return unexpected(std::string(std::strerror(errno)));
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  // The input goes through a socket: a program that stops reading ends the
  // sending with an error, not a SIGPIPE, and its end cannot be reopened
  // through /proc by anyone to write into it.
  Fd input_end;
  Fd program_input;
  if (options.input) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return unexpected(std::string(std::strerror(errno)));
    input_end.reset(pair[0]);
    program_input.reset(pair[1]);
    ::shutdown(input_end.get(), SHUT_RD);
    ::shutdown(program_input.get(), SHUT_WR);
    ::fcntl(input_end.get(), F_SETFL, ::fcntl(input_end.get(), F_GETFL) | O_NONBLOCK);
  }

  FileActions files;
  if (options.input) {
    posix_spawn_file_actions_adddup2(&files.actions, program_input.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&files.actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&files.actions, write_end.get(), 2);

  const auto pointers = [](const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> args = pointers(argv);
  std::vector<char*> env =
      options.environment ? pointers(*options.environment) : std::vector<char*>{};

  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, args[0], &files.actions, nullptr, args.data(),
                                      options.environment ? env.data() : environ);
      error != 0) {
    return unexpected(argv[0] + ": " + std::strerror(error));
  }
  write_end.reset();
  program_input.reset();

  ProcessResult result;
  std::unique_ptr<InputPump> pump;
  if (options.input) pump = std::make_unique<InputPump>(options.input->head, options.input->fd);
  char buffer[8192];
  for (;;) {
    pollfd polled[2] = {{read_end.get(), POLLIN, 0}, {input_end.get(), POLLOUT, 0}};
    const nfds_t count = input_end.get() >= 0 ? 2 : 1;
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && polled[1].revents != 0) {
      if (!pump->send_some(input_end.get())) input_end.reset();
    }
    if (polled[0].revents == 0) continue;
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
    if (result.output.size() > 2 * kKeptOutput)
      result.output.erase(0, result.output.size() - kKeptOutput);
  }
  // The program closed its output (or ended): it reads no more either.
  input_end.reset();
  if (result.output.size() > kKeptOutput)
    result.output.erase(0, result.output.size() - kKeptOutput);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(argv[0] + ": " + std::strerror(errno));
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quillmark
