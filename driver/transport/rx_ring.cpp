/*
 * Passes bytes from a receiving thread to a reader through a fixed circular buffer that keeps the
 * newest ones. Append never waits for room but overwrites the oldest unread bytes, and Take hands
 * out only what is already there. One mutex guards the positions, the unread count and the wake
 * counter, while Append and Wake signal the condition that WaitForBytes sleeps on.
 */
#include "driver/transport/rx_ring.h"

#include <algorithm>
#include <chrono>

namespace tarvik {

void RxRing::Append(const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the last kCapacity bytes of a larger block can survive.
    if (n > kCapacity) {
      bytes += n - kCapacity;
      write_pos_ = (write_pos_ + (n - kCapacity)) % kCapacity;
      n = kCapacity;
    }
    size_t done = 0;
    while (done < n) {
      const size_t part = std::min(n - done, kCapacity - write_pos_);
      std::copy_n(bytes + done, part, bytes_.begin() + static_cast<std::ptrdiff_t>(write_pos_));
      write_pos_ = (write_pos_ + part) % kCapacity;
      done += part;
    }
    // Overwritten unread bytes are gone: the oldest unread byte is now the
    // one just after the newest.
    unread_ = std::min(unread_ + n, kCapacity);
    // Adding kCapacity first keeps the unsigned subtraction from wrapping: with a capacity of
    // 2048, write_pos_ 10 and unread_ 30 give 2028.
    read_pos_ = (write_pos_ + kCapacity - unread_) % kCapacity;
  }
  arrived_.notify_all();
}

size_t RxRing::Take(uint8_t* buffer, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = std::min(n, unread_);
  for (size_t i = 0; i < count; ++i) {
    buffer[i] = bytes_[read_pos_];
    read_pos_ = (read_pos_ + 1) % kCapacity;
  }
  unread_ -= count;
  return count;
}

bool RxRing::WaitForBytes(uint32_t real_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Comparing against this snapshot lets Wake end the wait with no bytes present; a Wake made
  // before this point does not.
  const uint64_t wakes = wakes_;
  arrived_.wait_for(lock, std::chrono::milliseconds(real_ms), [&] { return unread_ > 0 || wakes_ != wakes; });
  return unread_ > 0;
}

void RxRing::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakes_;
  }
  arrived_.notify_all();
}

size_t RxRing::Unread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unread_;
}

}  // namespace tarvik
