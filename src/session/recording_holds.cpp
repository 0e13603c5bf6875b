/*
 * Keeps one line of waiting places per recording id, with the lowest place number in a line having
 * the turn. Numbers come from one counter under the mutex, so a line's sorted order is the order
 * of the calls. A Hold carries its id and place, waits through its owner and gives the place back
 * when destroyed, which wakes the waiters. An id is in the map only while some place in its line
 * is taken, so being in the map is what held means.
 */
#include "session/recording_holds.hpp"

#include <utility>

namespace quillmark {

// The moved-from Hold loses its owner, so its destructor releases nothing and the place is given
// up just once.
RecordingHolds::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      id_(std::move(other.id_)),
      place_(other.place_) {}

RecordingHolds::Hold::~Hold() {
  if (owner_ != nullptr) owner_->release(id_, place_);
}

void RecordingHolds::Hold::wait_turn() const {
  if (owner_ != nullptr) owner_->wait_turn(id_, place_);
}

std::optional<RecordingHolds::Hold> RecordingHolds::try_hold(std::string_view id) {
  const std::lock_guard lock(mutex_);
  const auto [line, fresh] = lines_.try_emplace(std::string(id));
  if (!fresh) return std::nullopt;
  const std::uint64_t place = next_place_++;
  line->second.insert(place);
  return Hold(this, std::string(id), place);
}

RecordingHolds::Hold RecordingHolds::line_up(std::string_view id) {
  const std::lock_guard lock(mutex_);
  auto line = lines_.find(id);
  if (line == lines_.end()) line = lines_.try_emplace(std::string(id)).first;
  const std::uint64_t place = next_place_++;
  line->second.insert(place);
  return Hold(this, std::string(id), place);
}

RecordingHolds::Hold RecordingHolds::hold(std::string_view id) {
  Hold taken = line_up(id);
  taken.wait_turn();
  return taken;
}

void RecordingHolds::wait_turn(const std::string& id, std::uint64_t place) {
  std::unique_lock lock(mutex_);
  // With places {4, 7}, the holder of 7 sleeps until 4 is erased and 7 becomes the first.
  released_.wait(lock, [&] {
    const auto line = lines_.find(id);
    return line != lines_.end() && *line->second.begin() == place;
  });
}

bool RecordingHolds::is_held(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  return lines_.contains(id);
}

std::vector<std::string> RecordingHolds::held() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  ids.reserve(lines_.size());
  for (const auto& [id, places] : lines_) ids.push_back(id);
  return ids;
}

void RecordingHolds::release(const std::string& id, std::uint64_t place) {
  {
    const std::lock_guard lock(mutex_);
    const auto line = lines_.find(id);
    if (line == lines_.end()) return;
    line->second.erase(place);
    // An empty line must go: it would keep the id held, and try_hold would go on refusing it.
    if (line->second.empty()) lines_.erase(line);
  }
  // Waiters of every id share this condition variable, so waking just one could pick a waiter
  // whose turn has not come.
  released_.notify_all();
}

}  // namespace quillmark
