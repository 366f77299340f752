// Periodic broadcast frames on the simulated CAN bus, as a running car's
// modules send them whether anyone listens or not: each frame goes out at
// its own period, with a live value of the engine ECU (a mode 01 PID's
// bytes) and a rolling counter placed where its description says.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/scheduler.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

struct BroadcastFrame {
  uint32_t id = 0;
  bool extended = false;
  uint32_t period_ms = 100;
  Bytes data;                        // 0 to 8 bytes
  std::optional<uint8_t> pid;        // a mode 01 PID whose value is written …
  uint8_t pid_at = 0;                // … from this byte on
  std::optional<uint8_t> counter_at; // a byte counting 0 to 15, one step a frame
};

// Engine speed every 10 ms, vehicle speed every 100 ms, coolant
// temperature every second, each with a rolling counter in byte 7.
std::vector<BroadcastFrame> DefaultBroadcast();

class Broadcaster {
 public:
  // The value of a PID at a moment; empty when there is none.
  using LiveValue = std::function<Bytes(uint8_t pid, uint64_t micros)>;

  Broadcaster(Scheduler& scheduler, Bus& can, std::function<uint32_t()> bit_rate, LiveValue live,
              std::vector<BroadcastFrame> frames);
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

 private:
  void Send(size_t index);

  Scheduler& scheduler_;
  Bus& can_;
  std::function<uint32_t()> bit_rate_;
  LiveValue live_;
  std::vector<BroadcastFrame> frames_;
  std::vector<uint8_t> counters_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

}  // namespace tarvik::vcisim
