// A J2534 message filter of one channel: pass, block or ISO15765 flow
// control, with its mask and pattern (and flow-control message).
#pragma once

#include <cstdint>
#include <optional>

#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

struct MessageFilter {
  uint32_t type = 0;
  WireMessage mask;
  WireMessage pattern;
  std::optional<WireMessage> flow_control;

  // True when the first bytes of `data`, masked, equal the pattern; data
  // shorter than the mask never matches.
  bool Matches(const Bytes& data) const {
    if (data.size() < mask.data.size()) return false;
    for (size_t i = 0; i < mask.data.size(); ++i) {
      if ((data[i] & mask.data[i]) != pattern.data[i]) return false;
    }
    return true;
  }
};

}  // namespace tarvik::vcisim
