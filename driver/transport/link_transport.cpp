// The tick timers every LinkTransport carries. The link layer times the
// silence before an answer with slot 0; the other two slots exist for
// callers that need a second or third deadline.
#include "driver/transport/link_transport.h"

#include "driver/transport/timing.h"

namespace tarvik {

uint32_t LinkTransport::StartTimer(uint32_t slot, uint32_t duration_ms) {
  if (slot < kTimerSlots) {
    timer_start_[slot] = ActiveClock().NowMs();
    timer_duration_[slot] = duration_ms;
  }
  return slot;
}

uint32_t LinkTransport::TimeLeft(uint32_t slot) {
  // Callers poll this in their receive loops; pumping here is what keeps the
  // application's windows alive while an answer is awaited.
  PumpMessages();
  return TimeLeftWithoutPumping(slot);
}

uint32_t LinkTransport::TimeLeftWithoutPumping(uint32_t slot) const {
  if (slot >= kTimerSlots) return 0;
  const uint32_t elapsed = ElapsedMs(timer_start_[slot], ActiveClock().NowMs());
  return elapsed < timer_duration_[slot] ? timer_duration_[slot] - elapsed : 0;
}

}  // namespace tarvik
