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
// Starting a capture is not affected: a new recording has a new id. A stop
// holds its recording before taking it out of the capture state, so at no
// moment is a stopped recording neither running nor held.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

class RecordingHolds {
 public:
  // One recording held; released when destroyed.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    const std::string& id() const { return id_; }

   private:
    friend class RecordingHolds;
    Hold(RecordingHolds* owner, std::string id) : owner_(owner), id_(std::move(id)) {}

    RecordingHolds* owner_;
    std::string id_;
  };

  RecordingHolds() = default;
  RecordingHolds(const RecordingHolds&) = delete;
  RecordingHolds& operator=(const RecordingHolds&) = delete;

  // Holds `id` if nobody does.
  std::optional<Hold> try_hold(std::string_view id);
  // Waits until nobody holds `id`, then holds it.
  Hold hold(std::string_view id);

  bool is_held(std::string_view id) const;
  std::vector<std::string> held() const;

 private:
  void release(const std::string& id);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string, std::less<>> held_;
};

}  // namespace quillmark
