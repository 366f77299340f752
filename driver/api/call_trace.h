// What every traced call shares: whether tracing is on, the result line
// with the VCI's error text, and a guard that keeps a failure inside the
// trace (even a failed allocation) from reaching the traced call.
#pragma once

#include <string>

#include "driver/rpc/payload.h"

namespace tarvik::trace {

// The LogEnabled setting as the last PassThruOpen read it.
bool On();

// The description PassThruGetLastError gives: the library's reason after a
// call that never reached the VCI, else the VCI's (one more exchange);
// empty when that call fails before answering.
std::wstring FetchErrorText();

// "  T name" for STATUS_NOERROR, ERR_TIMEOUT and ERR_BUFFER_EMPTY; any
// other status adds FetchErrorText in single quotes.
void TraceResult(Status status);

// For calls that run without LibraryLock: never asks the VCI, and prints
// the text empty where TraceResult would fetch it.
void TraceResultUnlocked(Status status);

// A caller's narrow UTF-8 text of at most `limit` bytes (fewer when it ends
// sooner) as a wide text; a NULL text is empty.
std::wstring WideText(const char* text, size_t limit = std::string::npos);

template <typename Trace>
void Quietly(Trace trace) noexcept {
  try {
    trace();
  } catch (...) {
  }
}

}  // namespace tarvik::trace
