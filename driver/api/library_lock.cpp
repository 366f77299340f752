#include "driver/api/library_lock.h"

#include <atomic>
#include <new>

#include "driver/api/trace_printer.h"

namespace tarvik {
namespace {

// Constant-initialised, so it exists before any export can run.
std::mutex creation_guard;
std::atomic<LibraryLock*> instance{nullptr};
// The lock lives in static storage and is never destroyed: it must outlast
// every export, including calls made while the process exits.
alignas(LibraryLock) unsigned char storage[sizeof(LibraryLock)];

}  // namespace

LibraryLock& LibraryLock::Instance() {
  LibraryLock* lock = instance.load(std::memory_order_acquire);
  if (lock == nullptr) {
    std::lock_guard<std::mutex> guard(creation_guard);
    lock = instance.load(std::memory_order_relaxed);
    if (lock == nullptr) {
      lock = new (storage) LibraryLock();
      instance.store(lock, std::memory_order_release);
    }
  }
  return *lock;
}

void LibraryLock::Acquire() {
  if (mutex_.try_lock()) return;
  TracePrint(L"Multi-threading error");
  mutex_.lock();
}

}  // namespace tarvik
