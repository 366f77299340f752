// LinkTransport: the byte channel between the link layer and the VCI, a
// serial port or (later) a Bluetooth socket, with the three tick timers the
// link layer times its answers with. The link layer talks to the VCI only
// through this class. Every operation runs on the caller's thread and holds
// no lock; none of them throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik {

class LinkTransport {
 public:
  static constexpr uint32_t kTimerSlots = 3;

  LinkTransport() = default;
  LinkTransport(const LinkTransport&) = delete;
  LinkTransport& operator=(const LinkTransport&) = delete;
  virtual ~LinkTransport() = default;

  // Opens and configures the channel. True when it is open afterwards; an
  // open transport answers true at once without reopening. A failed Open
  // leaves nothing open.
  virtual bool Open() = 0;

  // Copies at most `n` bytes that have already arrived into `buffer` and
  // returns their count; 0 when nothing is waiting or the channel is not
  // open. Never waits for data.
  virtual size_t Read(uint8_t* buffer, size_t n) = 0;

  // Delivers all `n` bytes (waiting for the channel to take them, at most
  // its write time-out). Returns the count reported as written: always `n`
  // for a serial port, -1 for a socket error.
  virtual long Write(const uint8_t* bytes, size_t n) = 0;

  // Closes the channel; idempotent, always true.
  virtual bool Close() = 0;

  virtual bool IsOpen() const = 0;

  // Blocks until input is waiting or `ms` milliseconds of the active clock
  // have passed, without spinning. True when input is waiting. Returns at
  // once when the channel is not open.
  virtual bool WaitForInput(uint32_t ms) = 0;

  // Tick timers. StartTimer stores the current tick and the duration in a
  // slot (0 to 2; a larger slot is ignored) and returns the slot number.
  // TimeLeft pumps messages and returns the milliseconds left, 0 once
  // expired or for a slot above 2. TimeLeftWithoutPumping is the same
  // without the pump, for callers that must not run a message handler
  // (which may destroy this transport) in the middle of using it.
  uint32_t StartTimer(uint32_t slot, uint32_t duration_ms);
  uint32_t TimeLeft(uint32_t slot);
  uint32_t TimeLeftWithoutPumping(uint32_t slot) const;

 private:
  uint32_t timer_start_[kTimerSlots] = {};
  uint32_t timer_duration_[kTimerSlots] = {};
};

}  // namespace tarvik
