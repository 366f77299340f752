// The simulated bus (see bus.h).
#include "tools/vci_sim/bus.h"

#include <algorithm>

namespace tarvik::vcisim {

uint64_t CanFrameMicros(const BusFrame& frame, uint32_t bit_rate) {
  // Start of frame to end of frame and interframe space: 47 bits with an
  // 11-bit identifier, 67 with a 29-bit one, plus the data bits.
  const uint64_t bits = (frame.extended ? 67 : 47) + 8 * frame.data.size();
  return bit_rate == 0 ? 0 : (bits * 1000000 + bit_rate - 1) / bit_rate;
}

uint64_t KLineMicros(size_t bytes, uint32_t baud_rate) {
  return baud_rate == 0 ? 0 : (uint64_t{bytes} * 10 * 1000000 + baud_rate - 1) / baud_rate;
}

void Bus::Listen(BusSide side, Listener listener) {
  (side == BusSide::kTester ? tester_ : ecu_) = std::move(listener);
}

uint64_t Bus::Send(BusSide from, BusFrame frame, uint64_t line_time) {
  const uint64_t start = std::max(scheduler_.Now(), free_at_);
  free_at_ = start + line_time;
  frame.stamp = free_at_;
  if (observer_) observer_(from, frame, free_at_);
  const uint64_t arrives = pacing_ ? free_at_ : scheduler_.Now();
  scheduler_.At(arrives, [this, from, frame = std::move(frame)] {
    const Listener& to = from == BusSide::kTester ? ecu_ : tester_;
    if (to) to(frame);
  });
  return arrives;
}

}  // namespace tarvik::vcisim
