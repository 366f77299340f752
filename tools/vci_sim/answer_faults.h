// Fault injection for answers: a queue of faults per command, and the
// transformation of an answer into the bytes a misbehaving device would
// send. The unfaulted answer stays with the caller (CMD_REPEAT needs it).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "tools/vci_sim/frame_codec.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::vcisim {

// What goes on the wire for one answer.
struct Transmission {
  std::vector<uint8_t> bytes;  // empty: nothing is sent
  uint32_t gap_ms = 0;         // pause between consecutive bytes
};

Transmission Transmit(const Answer& answer, const std::optional<Fault>& fault);

class FaultQueue {
 public:
  void Add(uint8_t command, Fault fault);
  void Clear();
  // The fault for the next answer to `command`, used up by this call.
  std::optional<Fault> Take(uint8_t command);

 private:
  std::map<uint8_t, std::deque<Fault>> queues_;
};

}  // namespace tarvik::vcisim
