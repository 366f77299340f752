// The engine's event queue (see scheduler.h).
#include "tools/vci_sim/scheduler.h"

#include <algorithm>

namespace tarvik::vcisim {

void Scheduler::At(uint64_t time, std::function<void()> action) {
  // A past time is raised to now, so the clock cannot run backwards. The sequence number keeps
  // keys unique and equal times in scheduling order.
  actions_.emplace(std::make_pair(std::max(time, now_), sequence_++), Action{std::move(action), false, {}});
}

void Scheduler::At(uint64_t time, const std::shared_ptr<const void>& owner, std::function<void()> action) {
  actions_.emplace(std::make_pair(std::max(time, now_), sequence_++), Action{std::move(action), true, owner});
}

void Scheduler::RunUntil(uint64_t time) {
  while (!actions_.empty() && actions_.begin()->first.first <= time) {
    auto first = actions_.begin();
    now_ = first->first.first;
    // Taken out of the map before it runs, so the action may itself schedule more, even for this
    // same time.
    Action action = std::move(first->second);
    actions_.erase(first);
    if (action.owned && action.owner.expired()) continue;
    action.run();
  }
  now_ = std::max(now_, time);
}

}  // namespace tarvik::vcisim
