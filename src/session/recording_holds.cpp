#include "session/recording_holds.hpp"

#include <utility>

namespace quillmark {

RecordingHolds::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)) {}

RecordingHolds::Hold::~Hold() {
  if (owner_ != nullptr) owner_->release(id_);
}

std::optional<RecordingHolds::Hold> RecordingHolds::try_hold(std::string_view id) {
  const std::lock_guard lock(mutex_);
  if (!held_.emplace(id).second) return std::nullopt;
  return Hold(this, std::string(id));
}

RecordingHolds::Hold RecordingHolds::hold(std::string_view id) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !held_.contains(id); });
  held_.emplace(id);
  return Hold(this, std::string(id));
}

bool RecordingHolds::is_held(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  return held_.contains(id);
}

std::vector<std::string> RecordingHolds::held() const {
  const std::lock_guard lock(mutex_);
  return {held_.begin(), held_.end()};
}

void RecordingHolds::release(const std::string& id) {
  {
    const std::lock_guard lock(mutex_);
    held_.erase(id);
  }
  released_.notify_all();
}

}  // namespace quillmark
