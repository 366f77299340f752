// The simulator engine's clock for tests: it moves only when the test moves
// it, optionally by a fixed step each time it is read, so a call that waits
// on the simulator's time completes after a known number of polls without
// any real time passing. Safe to read and move from different threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/vci_sim/engine_clock.h"

namespace tarvik::testing {

class ManualEngineClock : public vcisim::EngineClock {
 public:
  uint64_t Micros() override { return now_.fetch_add(step_.load()); }
  void Advance(uint64_t micros) { now_ += micros; }
  void AdvanceMs(uint64_t ms) { Advance(ms * 1000); }
  // From now on each reading moves the clock on by `micros` afterwards.
  void SetStepPerRead(uint64_t micros) { step_ = micros; }
  uint64_t Peek() const { return now_; }

 private:
  std::atomic<uint64_t> now_{0};
  std::atomic<uint64_t> step_{0};
};

}  // namespace tarvik::testing
