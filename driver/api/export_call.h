// How an export runs its body: under LibraryLock or without it, as one
// CallBatch of trace writing, and never letting an exception out of the
// library (one that escapes a body, such as a failed allocation, becomes
// ERR_FAILED). RunTraced is the common shape of a traced locked export:
// its trace before the body, written out before the body starts, then the
// body, then its trace after the body, written out as the call returns.
#pragma once

#include "driver/api/call_batch.h"
#include "driver/api/call_trace.h"
#include "driver/api/j2534.h"
#include "driver/api/library_lock.h"
#include "driver/rpc/payload.h"

namespace tarvik {

template <typename Body>
PT_LONG RunLocked(Body body) noexcept {
  try {
    LibraryLockHold hold;
    const CallBatch batch;  // ends, and writes, before the lock is let go
    return body();
  } catch (...) {
    return ERR_FAILED;
  }
}

template <typename Body>
PT_LONG RunUnlocked(Body body) noexcept {
  try {
    const CallBatch batch;
    return body();
  } catch (...) {
    return ERR_FAILED;
  }
}

// `before()` and `after(status)` trace the call, only while tracing is on,
// and never fail it; `body()` gives the status.
template <typename Before, typename Body, typename After>
PT_LONG RunTraced(Before before, Body body, After after) noexcept {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) {
      trace::Quietly(before);
      // A body that hangs, or a crash during it, keeps what came so far.
      WriteBatchSoFar();
    }
    const Status status = body();
    if (tracing) trace::Quietly([&] { after(status); });
    return status;
  });
}

}  // namespace tarvik
