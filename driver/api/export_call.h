// How an export runs its body: under LibraryLock or without it, and never
// letting an exception out of the library (one that escapes a body, such as
// a failed allocation, becomes ERR_FAILED).
#pragma once

#include "driver/api/j2534.h"
#include "driver/api/library_lock.h"

namespace tarvik {

template <typename Body>
PT_LONG RunLocked(Body body) noexcept {
  try {
    LibraryLockHold hold;
    return body();
  } catch (...) {
    return ERR_FAILED;
  }
}

template <typename Body>
PT_LONG RunUnlocked(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return ERR_FAILED;
  }
}

}  // namespace tarvik
