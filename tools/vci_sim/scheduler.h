// Simulated time of the engine: actions due at a microsecond time, run in
// time order (and in the order they were scheduled at equal times) once the
// engine's clock has passed them. Bus frames, ECU answers, flow-control
// waits and periodic messages all live here, so the simulation is exact
// whatever the moment the PC happens to poll.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tarvik::vcisim {

class Scheduler {
 public:
  // The time of the action being run, or the time reached by the last Run.
  uint64_t Now() const { return now_; }

  // `action` runs at `time` (at once on the next Run when already past).
  void At(uint64_t time, std::function<void()> action);
  void After(uint64_t delay, std::function<void()> action) { At(now_ + delay, std::move(action)); }
  // The same, but the action is dropped when `owner` is gone by then: for
  // actions of objects (channels, their endpoints) that may close first.
  void At(uint64_t time, const std::shared_ptr<const void>& owner, std::function<void()> action);

  // Runs every action due up to `time`, including those that actions
  // schedule within it, then holds `time` as now.
  void RunUntil(uint64_t time);

 private:
  uint64_t now_ = 0;
  uint64_t sequence_ = 0;
  struct Action {
    std::function<void()> run;
    bool owned = false;
    std::weak_ptr<const void> owner;
  };
  std::map<std::pair<uint64_t, uint64_t>, Action> actions_;
};

}  // namespace tarvik::vcisim
