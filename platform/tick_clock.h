// The system tick and sleep: a monotonic millisecond count read as 32 bits
// (it wraps after about 49.7 days; callers subtract in unsigned arithmetic)
// and a plain sleep of the calling thread.
#pragma once

#include <cstdint>

namespace tarvik::platform {

uint32_t SystemTickMs();
void SleepMs(uint32_t ms);

}  // namespace tarvik::platform
