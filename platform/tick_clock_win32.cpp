// The system tick and sleep on Windows: GetTickCount's 32-bit millisecond
// count (it wraps after about 49.7 days, as the callers expect) and an
// alertable sleep, so asynchronous procedure calls queued to the thread run;
// the calling thread's window messages are dispatched as an application's
// own message loop would.
#include "platform/tick_clock.h"

#include <windows.h>

namespace tarvik::platform {

uint32_t SystemTickMs() { return static_cast<uint32_t>(::GetTickCount()); }

void SleepMs(uint32_t ms) { ::SleepEx(static_cast<DWORD>(ms), TRUE); }

void DispatchThreadMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace tarvik::platform
