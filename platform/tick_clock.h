// The system tick and sleep: a monotonic millisecond count read as 32 bits
// (it wraps after about 49.7 days; callers subtract in unsigned arithmetic)
// and a plain sleep of the calling thread; and the dispatch of the calling
// thread's window messages where the system has such a queue.
#pragma once

#include <cstdint>

namespace tarvik::platform {

uint32_t SystemTickMs();
void SleepMs(uint32_t ms);

// Removes and dispatches (translating key messages) every message waiting
// in the calling thread's window message queue, and returns when it is
// empty; never waits. Nothing to do where threads have no such queue.
void DispatchThreadMessages();

}  // namespace tarvik::platform
