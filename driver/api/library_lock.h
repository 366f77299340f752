// LibraryLock: the one re-entrant, process-wide lock that every locked
// export holds for its whole run, so at most one call talks to the VCI.
// Taking it tries first; a caller that finds it held says so to the trace
// printer and then waits for it without a time limit.
#pragma once

#include <mutex>

namespace tarvik {

class LibraryLock {
 public:
  // Created on first use, under a statically created guard; never destroyed.
  static LibraryLock& Instance();

  void Acquire();
  void Release() { mutex_.unlock(); }

 private:
  LibraryLock() = default;
  std::recursive_mutex mutex_;
};

// Holds LibraryLock for a scope.
class LibraryLockHold {
 public:
  LibraryLockHold() { LibraryLock::Instance().Acquire(); }
  ~LibraryLockHold() { LibraryLock::Instance().Release(); }
  LibraryLockHold(const LibraryLockHold&) = delete;
  LibraryLockHold& operator=(const LibraryLockHold&) = delete;
};

}  // namespace tarvik
