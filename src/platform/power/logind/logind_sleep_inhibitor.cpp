/*
 * Asks logind for a sleep lock on one worker thread, started by the first request, so that
 * hold_off_sleep does not wait for the bus. A request travels through the queue to the worker,
 * which makes the blocking call with no mutex held and leaves the descriptor in the request, which
 * the hold shares. A hold may therefore go before, during or after the call: released tells the
 * worker to skip the request or not to store its lock. mutex_ guards the queue and stopping_; each
 * request has a mutex of its own.
 */
#include "platform/power/logind/logind_sleep_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "common/expected.hpp"

namespace quillmark {
namespace {

// How long one call may wait for logind (and the polkit check behind it).
constexpr gint kCallTimeoutMs = 10'000;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The inhibitor lock: logind keeps it while this descriptor is open.
class LockFd {
 public:
  LockFd() = default;
  explicit LockFd(int fd) : fd_(fd) {}
  LockFd(LockFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFd& operator=(LockFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~LockFd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The descriptor of a new inhibitor lock, or the bus's or logind's words.
expected<LockFd, std::string> inhibit(const std::string& who, const std::string& why) {
  GError* raw = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return unexpected(std::string(error ? error->message : "no system bus"));
  GUnixFDList* fds_out = nullptr;
  raw = nullptr;
  const VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
      "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", who.c_str(), why.c_str(), "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds_out, nullptr,
      &raw));
  const GObjectPtr<GUnixFDList> fds(fds_out);
  error.reset(raw);
  if (!reply) return unexpected(std::string(error ? error->message : "no answer"));
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  raw = nullptr;
  // The reply carries an index into the descriptor list, not a descriptor. g_unix_fd_list_get
  // returns a duplicate, which LockFd then owns; the list closes its own when fds goes, so the
  // lock hangs on the duplicate alone.
  const int fd = fds ? g_unix_fd_list_get(fds.get(), index, &raw) : -1;
  error.reset(raw);
  if (fd < 0) {
    return unexpected(std::string(error ? error->message : "logind sent no descriptor"));
  }
  return LockFd(fd);
}

}  // namespace

// One hold's lock, shared by the hold and the worker that asks for it.
struct LogindSleepInhibitor::Request {
  std::string reason;
  SleepHoldOutcome outcome;
  // Guards released and lock; reason and outcome are set before the request is queued and only
  // read afterwards.
  std::mutex mutex;
  bool released = false;
  LockFd lock;
};

namespace {

class LogindHold final : public SleepHold {
 public:
  explicit LogindHold(std::shared_ptr<LogindSleepInhibitor::Request> request)
      : request_(std::move(request)) {}
  LogindHold(const LogindHold&) = delete;
  LogindHold& operator=(const LogindHold&) = delete;
  ~LogindHold() override {
    const std::lock_guard lock(request_->mutex);
    request_->released = true;
    request_->lock.reset();  // closing it is all logind needs
  }

 private:
  std::shared_ptr<LogindSleepInhibitor::Request> request_;
};

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor(std::string who) : who_(std::move(who)) {}

// A call in progress is waited for; requests still queued are dropped without their outcome being
// called. Locks already granted outlast this object, since each hold shares its request.
LogindSleepInhibitor::~LogindSleepInhibitor() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::unique_ptr<SleepHold> LogindSleepInhibitor::hold_off_sleep(std::string_view reason,
                                                                SleepHoldOutcome outcome) {
  auto request = std::make_shared<Request>();
  request->reason = std::string(reason);
  request->outcome = std::move(outcome);
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(request);
    // Checked under mutex_, so two first callers cannot both start a worker; the new thread waits
    // in serve() until this block ends.
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { serve(); });
      } catch (const std::system_error& failure) {
        // Without a worker the queue holds just this request, so clearing it drops nothing else,
        // and the next call tries to start the thread again. The outcome runs here on the caller's
        // thread.
        queue_.clear();
        if (request->outcome) request->outcome(false, failure.what());
        return std::make_unique<LogindHold>(std::move(request));
      }
    }
  }
  wake_.notify_one();
  return std::make_unique<LogindHold>(std::move(request));
}

void LogindSleepInhibitor::serve() {
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    {
      const std::lock_guard lock(request->mutex);
      if (request->released) continue;  // the capture ended before we got to it
    }
    auto taken = inhibit(who_, request->reason);
    {
      const std::lock_guard lock(request->mutex);
      // A capture that ended meanwhile gets its lock closed at once.
      if (taken && !request->released) request->lock = std::move(*taken);
    }
    // Runs on the worker with no mutex held, and also when the hold went during the call: a
    // granted lock is then reported as success though it is not kept.
    if (request->outcome) {
      request->outcome(taken.has_value(), taken ? std::string() : std::move(taken.error()));
    }
  }
}

}  // namespace quillmark
