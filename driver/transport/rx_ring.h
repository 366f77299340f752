// RxRing: the 2048 bytes a receiver thread has taken off a socket and the
// calling thread has not read yet. The receiver appends, the caller takes;
// one small lock keeps the positions and the count consistent between the
// two, and a condition variable lets the caller wait for bytes without
// spinning. When more arrives than fits, the newest bytes win.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarvik {

class RxRing {
 public:
  static constexpr size_t kCapacity = 2048;

  // Stores `n` bytes behind the unread ones. Unread bytes that no longer fit
  // are dropped, oldest first, so the ring then holds the newest kCapacity
  // bytes received.
  void Append(const uint8_t* bytes, size_t n);

  // Takes up to `n` bytes, oldest first; 0 when empty. Never waits.
  size_t Take(uint8_t* buffer, size_t n);

  // Waits at most `real_ms` real milliseconds for a byte, or until Wake.
  // True when bytes are waiting.
  bool WaitForBytes(uint32_t real_ms);

  // Ends every WaitForBytes now (the channel went away).
  void Wake();

  size_t Unread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::array<uint8_t, kCapacity> bytes_{};
  size_t write_pos_ = 0;
  size_t read_pos_ = 0;
  size_t unread_ = 0;
  uint64_t wakes_ = 0;
};

}  // namespace tarvik
