// The engine's CAN bus into a capture (see can_capture.h).
#include "tools/vci_sim/can_capture.h"

#include <chrono>

namespace tarvik::vcisim {

// Turns bus time into wall-clock time with one offset taken at the call, wall clock minus engine
// clock in microseconds, so later steps of the system clock do not shift the records.
void CaptureCanBus(J2534Engine& engine, EngineClock& clock, BusCapture& capture) {
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t epoch =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_1970).count()) - clock.Micros();
  engine.ObserveCan([&capture, epoch](BusSide from, const BusFrame& frame, uint64_t end, uint32_t bit_rate) {
    capture.Record(from, frame, epoch + end, bit_rate);
  });
}

}  // namespace tarvik::vcisim
