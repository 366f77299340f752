// The OBD-II services (SAE J1979 / ISO 15031-5) of a simulated ECU: mode 01
// live data with its supported-PID bitmaps, mode 02 freeze frame, modes
// 03, 07 and 0A (stored, pending and permanent trouble codes), mode 04
// (clear) and mode 09 vehicle information (VIN, calibration IDs, CVNs,
// in-use performance counters, ECU name and, on the K-line, their message
// counts). Answers are service bytes; on CAN one message per answer, on the
// K-line the short messages ISO 9141-2 / ISO 14230-4 prescribe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/vci_sim/ecu_description.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

enum class ObdLayout { kCan, kKLine };

// True for the service bytes 0x01 to 0x0A.
bool IsObdService(uint8_t service);

// The answers of `ecu` to the OBD request `request` (service byte first) at
// `micros` of simulated time. None when the ECU has nothing to say (a PID
// it lacks, a service it does not serve): OBD requests that are not
// supported get silence, never a negative answer.
std::vector<Bytes> ObdAnswer(EcuSettings& ecu, const Bytes& request, ObdLayout layout, uint64_t micros);

// The data bytes of mode 01 PID `pid` of `ecu` at `micros`; empty when the
// ECU does not serve it.
Bytes LiveValue(const EcuSettings& ecu, uint8_t pid, uint64_t micros);

}  // namespace tarvik::vcisim
