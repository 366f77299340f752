// The ISO 14230 (KWP2000) communication services a K-line ECU answers once
// awake: start communication 0x81 again (its key bytes EF 8F), stop
// communication 0x82, access timing parameters 0x83 (read the limits, set
// the defaults, read the current set, set new values) and tester present
// 0x3E. Timing bytes are ISO 14230-2's: P2min and P3min, P4min in 0.5 ms,
// P2max in 25 ms and P3max in 250 ms steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

// P2min, P2max, P3min, P3max, P4min.
using TimingBytes = std::array<uint8_t, 5>;
// 25 ms, 50 ms, 55 ms, 5 s, 5 ms: the ISO 14230-2 defaults.
constexpr TimingBytes kDefaultTiming = {0x32, 0x02, 0x6E, 0x14, 0x0A};
// The widest the ECU accepts: P2min 0, P2max 1.5 s, P3min 0, P3max 20 s, P4min 0.
constexpr TimingBytes kTimingLimits = {0x00, 0x3C, 0x00, 0x50, 0x00};

class KLineServices {
 public:
  // The answers when `request` is one of these services (none: the answer
  // is suppressed), nullopt when it is some other service. `stop` turns
  // true when the ECU ends communication after answering.
  std::optional<std::vector<Bytes>> Answer(const Bytes& request, bool& stop);

  // Back to the default timing, as at every start of communication.
  void Reset() { timing_ = kDefaultTiming; }
  const TimingBytes& Timing() const { return timing_; }
  // P2min in microseconds: the ECU answers no sooner after a request, and
  // leaves at least this gap between its answers.
  uint64_t P2MinMicros() const { return uint64_t{timing_[0]} * 500; }

 private:
  TimingBytes timing_ = kDefaultTiming;
};

}  // namespace tarvik::vcisim
