// The simulated vehicle's engine control unit as an OBD-II server: mode 01
// (PIDs 00, 01, 05, 0C and 0D, with values that move with time), mode 03
// (stored trouble codes), mode 04 (clear them), mode 09 (PID 00 and the VIN
// as PID 02). It answers service bytes with service bytes; ecu_node puts it
// on the CAN bus and the K-line, whose answer layouts differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

struct EcuSettings {
  std::string vin = "WTV1SIMULATED0001";  // 17 characters
  std::vector<uint16_t> trouble_codes;    // in their two-byte form
};

// "P0301" → 0x0301, "C1234" → 0x5234, "B..." 0x8..., "U..." 0xC...;
// nullopt for anything else.
std::optional<uint16_t> ParseTroubleCode(std::string_view text);

enum class ObdLayout { kCan, kKLine };

class ObdEcu {
 public:
  explicit ObdEcu(EcuSettings settings) : settings_(std::move(settings)) {}

  // The answers to `request` (service byte first) at `micros` of simulated
  // time; none when the ECU stays silent. Physical requests of a service it
  // lacks get a negative answer; functional ones get silence.
  std::vector<Bytes> Answer(const Bytes& request, bool functional, ObdLayout layout, uint64_t micros);

  const std::vector<uint16_t>& TroubleCodes() const { return settings_.trouble_codes; }

 private:
  std::vector<Bytes> CurrentData(const Bytes& request, ObdLayout layout, uint64_t micros) const;
  std::vector<Bytes> StoredCodes(ObdLayout layout) const;
  std::vector<Bytes> VehicleInformation(const Bytes& request, ObdLayout layout) const;

  EcuSettings settings_;
};

}  // namespace tarvik::vcisim
