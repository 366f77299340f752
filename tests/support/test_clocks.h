// Clocks for tests: a manual clock that moves only when told (and on every
// sleep), and a scaled clock that runs faster than real time so protocol
// time-outs of seconds pass in milliseconds over real devices.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "driver/transport/timing.h"

namespace tarvik::testing {

class ManualClock : public Clock {
 public:
  explicit ManualClock(uint32_t start = 0) : now_(start) {}
  uint32_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    ++sleeps_;
  }
  void Advance(uint32_t ms) { now_ += ms; }
  unsigned Sleeps() const { return sleeps_; }

 private:
  uint32_t now_;
  unsigned sleeps_ = 0;
};

// One real millisecond is `scale` ticks of this clock.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(uint32_t scale, uint32_t start = 0)
      : scale_(scale), start_tick_(start), origin_(std::chrono::steady_clock::now()) {}
  uint32_t NowMs() override {
    const auto real_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_).count();
    return start_tick_ + static_cast<uint32_t>(real_us * scale_ / 1000);
  }
  void SleepMs(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::microseconds(uint64_t{ms} * 1000 / scale_));
  }
  uint32_t RealMs(uint32_t ms) override { return (ms + scale_ - 1) / scale_; }

 private:
  uint32_t scale_;
  uint32_t start_tick_;
  std::chrono::steady_clock::time_point origin_;
};

// Makes `clock` the active clock for the life of this object.
class ClockOverride {
 public:
  explicit ClockOverride(Clock& clock) : previous_(SetActiveClock(&clock)) {}
  ~ClockOverride() { SetActiveClock(previous_); }
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  Clock* previous_;
};

}  // namespace tarvik::testing
