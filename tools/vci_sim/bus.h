// A simulated bus between the VCI (the tester side) and the ECU: frames go
// out one after the other, each taking its line time when pacing is on, and
// reach the other side when their transmission ends. The bus keeps its own
// clock, which advances by each frame's line time whether pacing is on or
// not, so the frames' time stamps are never closer than a frame time. The
// same class serves the CAN bus (frames with an identifier) and the K-line
// (whole messages).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "tools/vci_sim/scheduler.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

struct BusFrame {
  uint32_t id = 0;        // CAN identifier; 0 on the K-line
  bool extended = false;  // 29-bit CAN identifier
  Bytes data;
  uint64_t stamp = 0;  // the bus clock at the end of its transmission (set by Send)
};

enum class BusSide { kTester, kEcu };

// Line time of a CAN data frame without stuff bits, and of K-line bytes
// (start, eight data and stop bit each), in microseconds.
uint64_t CanFrameMicros(const BusFrame& frame, uint32_t bit_rate);
uint64_t KLineMicros(size_t bytes, uint32_t baud_rate);

class Bus {
 public:
  using Listener = std::function<void(const BusFrame&)>;

  explicit Bus(Scheduler& scheduler) : scheduler_(scheduler) {}

  void SetPacing(bool on) { pacing_ = on; }
  void Listen(BusSide side, Listener listener);
  // Sees every frame as it is put on the bus, with the time its
  // transmission ends (a capture of the bus).
  using Observer = std::function<void(BusSide from, const BusFrame& frame, uint64_t end)>;
  void Observe(Observer observer) { observer_ = std::move(observer); }

  // Sends `frame` from `side` as soon as the bus is free; it reaches the
  // other side when its `line_time` has passed (at once when pacing is
  // off). Returns the time it reaches the other side.
  uint64_t Send(BusSide from, BusFrame frame, uint64_t line_time);

  // The bus clock at the end of the last frame sent.
  uint64_t LastEnd() const { return free_at_; }
  // A side that will send until `until` (an answer it has scheduled) keeps
  // the bus from being quiet before then.
  void Reserve(uint64_t until) { reserved_until_ = std::max(reserved_until_, until); }
  // Since when nothing has been, nor is due to be, on the bus.
  uint64_t QuietSince() const { return std::max(free_at_, reserved_until_); }

 private:
  Scheduler& scheduler_;
  bool pacing_ = false;
  uint64_t free_at_ = 0;
  uint64_t reserved_until_ = 0;
  Listener tester_;
  Listener ecu_;
  Observer observer_;
};

}  // namespace tarvik::vcisim
