/*
 * Reads the steady clock as milliseconds cut to 32 bits, sleeps through the standard thread
 * library, and leaves message dispatch with nothing to do.
 */
#include "platform/tick_clock.h"

#include <chrono>
#include <thread>

namespace tarvik::platform {

uint32_t SystemTickMs() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits: a count of 4294967301 reads as 5.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Threads here have no window message queue.
void DispatchThreadMessages() {}

}  // namespace tarvik::platform
