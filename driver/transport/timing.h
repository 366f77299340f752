// The clock and the waits of the link layer. The clock is a 32-bit
// millisecond tick that tests can replace (a manual or a scaled clock);
// every difference is taken in unsigned 32-bit arithmetic so a wrap of the
// counter disturbs no timer. Waits sleep; none of them spins. PumpMessages
// dispatches the thread's window messages where the system has them
// (Windows) and does nothing on Linux; tests may set a hook in its place.
#pragma once

#include <cstdint>
#include <functional>

namespace tarvik {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current tick in milliseconds.
  virtual uint32_t NowMs() = 0;
  // Sleeps the calling thread for `ms` ticks of this clock.
  virtual void SleepMs(uint32_t ms) = 0;
  // Real milliseconds that pass while this clock advances by `ms`; a
  // blocking wait on a descriptor converts its time-out with it.
  virtual uint32_t RealMs(uint32_t ms) { return ms; }
};

// The clock every timer and wait uses: the system tick unless a test set
// another. SetActiveClock(nullptr) restores the system clock; it returns the
// clock that was active before.
Clock& ActiveClock();
Clock* SetActiveClock(Clock* clock);

// Milliseconds from `since` to `now`, correct across a wrap of the tick.
inline uint32_t ElapsedMs(uint32_t since, uint32_t now) { return now - since; }

// Dispatches whatever the calling thread has queued (the hook instead, when
// one is set); never waits.
void PumpMessages();
void SetPumpMessagesHook(std::function<void()> hook);

// Until more than `ms` milliseconds have passed since the call: sleep 2 ms,
// pump messages. Always sleeps at least once.
void Wait(uint32_t ms);

// The same with a finer step: sleeps 1 ms at a time, so short pacing waits
// end close to their time (the tick of this platform needs no spinning).
void WaitFine(uint32_t ms);

}  // namespace tarvik
