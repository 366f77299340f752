// How an export runs its body: under LibraryLock or without it, as one
// CallBatch of trace writing, and never letting an exception out of the
// library (one that escapes a body, such as a failed allocation, becomes
// ERR_FAILED).
#pragma once

#include "driver/api/call_batch.h"
#include "driver/api/j2534.h"
#include "driver/api/library_lock.h"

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

}  // namespace tarvik
