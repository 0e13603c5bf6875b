#include "capture/sleep_inhibitors.hpp"

#include <mutex>
#include <utility>

#include "common/log.hpp"

namespace quillmark {
namespace {

// One capture's request, passed down the backends until one holds sleep off.
struct Chain {
  std::shared_ptr<const std::vector<SleepInhibitors::Backend>> backends;
  std::shared_ptr<std::atomic<bool>> warned;
  std::string reason;
  SleepHoldOutcome outcome;

  std::mutex mutex;
  bool released = false;
  std::vector<std::unique_ptr<SleepHold>> holds;  // of every backend asked so far
  std::string refusals;                           // "name: why; ..."
};

void ask(const std::shared_ptr<Chain>& chain, std::size_t index);

void tell(Chain& chain, bool held, std::string detail) {
  if (chain.outcome) chain.outcome(held, std::move(detail));
}

// Backends answer on threads of their own, perhaps after the capture ended:
// an answer for a chain that is gone is dropped (the hold it answers for
// went with the chain).
void on_outcome(const std::weak_ptr<Chain>& weak, std::size_t index, bool held,
                std::string detail) {
  const std::shared_ptr<Chain> chain = weak.lock();
  if (!chain) return;
  const std::string& name = (*chain->backends)[index].name;
  if (held) {
    log_debug("sleep-held", "idle and suspend held off while recording, by ", name);
    tell(*chain, true, name);
    return;
  }
  {
    const std::lock_guard lock(chain->mutex);
    if (!chain->refusals.empty()) chain->refusals += "; ";
    chain->refusals += name + ": " + detail;
  }
  ask(chain, index + 1);
}

void none_held(Chain& chain) {
  std::string why;
  {
    const std::lock_guard lock(chain.mutex);
    why = chain.refusals.empty() ? "this system offers no way to hold them off" : chain.refusals;
  }
  // Once: every later capture would only say the same.
  if (!chain.warned->exchange(true)) {
    log_warning("sleep-not-held",
                "idle and suspend are not held off while recording, so the computer may sleep "
                "during a meeting (",
                why, ")");
  } else {
    log_debug("sleep-not-held", "idle and suspend not held off while recording (", why, ")");
  }
  tell(chain, false, std::move(why));
}

void ask(const std::shared_ptr<Chain>& chain, std::size_t index) {
  if (index >= chain->backends->size()) {
    none_held(*chain);
    return;
  }
  {
    const std::lock_guard lock(chain->mutex);
    if (chain->released) return;
  }
  // Not under the chain's lock: a backend may answer before it returns.
  auto hold = (*chain->backends)[index].inhibitor->hold_off_sleep(
      chain->reason, [weak = std::weak_ptr<Chain>(chain), index](bool held, std::string detail) {
        on_outcome(weak, index, held, std::move(detail));
      });
  std::unique_ptr<SleepHold> late;
  {
    const std::lock_guard lock(chain->mutex);
    if (chain->released) {
      late = std::move(hold);
    } else {
      chain->holds.push_back(std::move(hold));
    }
  }
}

class ChainHold final : public SleepHold {
 public:
  explicit ChainHold(std::shared_ptr<Chain> chain) : chain_(std::move(chain)) {}
  ChainHold(const ChainHold&) = delete;
  ChainHold& operator=(const ChainHold&) = delete;

  ~ChainHold() override {
    std::vector<std::unique_ptr<SleepHold>> holds;
    {
      const std::lock_guard lock(chain_->mutex);
      chain_->released = true;
      holds.swap(chain_->holds);
    }
    // Each backend's hold lets go outside the lock, in the order they were taken.
    for (auto& hold : holds) hold.reset();
  }

 private:
  std::shared_ptr<Chain> chain_;
};

}  // namespace

void SleepInhibitors::add(std::string name, std::unique_ptr<SleepInhibitor> backend) {
  backends_->push_back({std::move(name), std::move(backend)});
}

std::unique_ptr<SleepHold> SleepInhibitors::hold_off_sleep(std::string_view reason,
                                                           SleepHoldOutcome outcome) {
  auto chain = std::make_shared<Chain>();
  chain->backends = backends_;
  chain->warned = warned_;
  chain->reason = std::string(reason);
  chain->outcome = std::move(outcome);
  ask(chain, 0);
  return std::make_unique<ChainHold>(std::move(chain));
}

}  // namespace quillmark
