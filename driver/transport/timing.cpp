// The active clock, the message-pump hook and the two waits of the link
// layer. Portable: the system tick comes from platform/, so this file
// includes no system header.
#include "driver/transport/timing.h"

#include <atomic>
#include <utility>

#include "platform/tick_clock.h"

namespace tarvik {
namespace {

class SystemClock final : public Clock {
 public:
  uint32_t NowMs() override { return platform::SystemTickMs(); }
  void SleepMs(uint32_t ms) override { platform::SleepMs(ms); }
};

SystemClock& TheSystemClock() {
  static SystemClock clock;
  return clock;
}

// Any thread may read the clock; tests swap it only while no transport is
// busy, so an atomic pointer is all the protection it needs.
std::atomic<Clock*> g_active_clock{nullptr};

std::function<void()>& PumpHook() {
  static std::function<void()> hook;
  return hook;
}

// Both waits check the time only after a sleep, so even a wait of 0 gives
// up the processor once.
void SleepAndPumpUntil(uint32_t ms, uint32_t step_ms) {
  Clock& clock = ActiveClock();
  const uint32_t start = clock.NowMs();
  do {
    clock.SleepMs(step_ms);
    PumpMessages();
  } while (ElapsedMs(start, clock.NowMs()) <= ms);
}

}  // namespace

Clock& ActiveClock() {
  Clock* clock = g_active_clock.load();
  return clock != nullptr ? *clock : TheSystemClock();
}

Clock* SetActiveClock(Clock* clock) {
  Clock* previous = g_active_clock.exchange(clock);
  return previous != nullptr ? previous : &TheSystemClock();
}

void PumpMessages() {
  if (PumpHook()) {
    PumpHook()();
  } else {
    platform::DispatchThreadMessages();
  }
}

void SetPumpMessagesHook(std::function<void()> hook) { PumpHook() = std::move(hook); }

void Wait(uint32_t ms) { SleepAndPumpUntil(ms, 2); }

void WaitFine(uint32_t ms) { SleepAndPumpUntil(ms, 1); }

}  // namespace tarvik
