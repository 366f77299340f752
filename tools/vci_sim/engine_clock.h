// The one clock of the simulated VCI's J2534 engine: microseconds from an
// arbitrary start. Every time stamp, periodic message and ReadMsgs time-out
// reads it, so tests replace it with a clock they move by hand.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvik::vcisim {

class EngineClock {
 public:
  virtual ~EngineClock() = default;
  // Never goes backwards.
  virtual uint64_t Micros() = 0;
};

// Real time: the steady clock, counted from construction.
class SteadyEngineClock : public EngineClock {
 public:
  uint64_t Micros() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_).count());
  }

 private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace tarvik::vcisim
