#pragma once

// The recordings a stop or finish is working on, so that the other commands
// see a consistent state while a mix runs off the window's thread.
//
// The rule: a recording is held from the moment a stop or finish takes it
// (on the bridge's thread, in call order) until that command's answer is
// ready. While it is held
//   - listing offers it if it is long enough but never removes it;
//   - deletion refuses it ("That recording is still being mixed.");
//   - another finish of it waits for the holder, then answers from the WAV
//     file the holder left (or mixes again if the holder failed).
// A finish that has to wait takes its place in the recording's line at once,
// on the bridge's thread, and the recording stays held through the wait: the
// holders' turns come in call order, the order the single mixing worker
// runs them in. A later finish that found the recording free between one
// holder's release and a waiting finish's turn would otherwise hold it from
// behind that waiting finish on the same worker, and neither would ever run.
// Starting a capture is not affected: a new recording has a new id. A stop
// holds its recording before taking it out of the capture state, so at no
// moment is a stopped recording neither running nor held.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

class RecordingHolds {
 public:
  // One place in a recording's line; given up when destroyed, whether or
  // not its turn has come.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    const std::string& id() const { return id_; }

    // Waits until every place before this one in the line has been given up.
    void wait_turn() const;

   private:
    friend class RecordingHolds;
    Hold(RecordingHolds* owner, std::string id, std::uint64_t place)
        : owner_(owner), id_(std::move(id)), place_(place) {}

    RecordingHolds* owner_;
    std::string id_;
    std::uint64_t place_;
  };

  RecordingHolds() = default;
  RecordingHolds(const RecordingHolds&) = delete;
  RecordingHolds& operator=(const RecordingHolds&) = delete;

  // Holds `id` if nobody holds it or waits for it; the turn is the caller's.
  std::optional<Hold> try_hold(std::string_view id);
  // Takes the last place in `id`'s line without waiting; from now on `id`
  // is held for everyone else. The turn comes with wait_turn().
  Hold line_up(std::string_view id);
  // line_up, then waits for the turn.
  Hold hold(std::string_view id);

  // Held, or waited for, by anyone.
  bool is_held(std::string_view id) const;
  std::vector<std::string> held() const;

 private:
  void wait_turn(const std::string& id, std::uint64_t place);
  void release(const std::string& id, std::uint64_t place);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t next_place_ = 0;
  // The places still taken in each recording's line, first in line first.
  std::map<std::string, std::set<std::uint64_t>, std::less<>> lines_;
};

}  // namespace quillmark
