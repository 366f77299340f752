// One simulated ECU as a diagnostic server: its description (whose trouble
// codes clearing changes) and UDS state, answering each request with the
// OBD-II or UDS service group. Physical requests of a service it lacks get
// 7F <service> 11; functional requests get silence instead of the refusals
// ISO 14229 keeps quiet on (service or sub-function not supported, out of
// range, not in this session).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/vci_sim/ecu_description.h"
#include "tools/vci_sim/obd_services.h"
#include "tools/vci_sim/uds_services.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

class EcuServer {
 public:
  explicit EcuServer(EcuSettings settings) : settings_(std::move(settings)) {}

  // The answers to `request` (service byte first) at `micros` of simulated
  // time, in order; none for silence. UDS is served on CAN only.
  std::vector<Bytes> Answer(const Bytes& request, bool functional, ObdLayout layout, uint64_t micros);

  const EcuSettings& Settings() const { return settings_; }
  const UdsState& Uds() const { return uds_; }

 private:
  EcuSettings settings_;
  UdsState uds_;
};

// True for 7F <service> 78: a final answer follows later.
bool IsResponsePending(const Bytes& answer);

}  // namespace tarvik::vcisim
