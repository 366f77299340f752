// What one simulated ECU is: its name and bus addresses, what it reports
// (VIN, calibration IDs and their verification numbers, ECU name, trouble
// codes, the live values it serves, data identifiers) and the size of its
// flash. The car description file fills these; DefaultEngine and
// DefaultTransmission are the car vci_sim simulates without one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

struct EcuSettings {
  std::string name = "engine";
  // 11-bit CAN: requests on `request_id`, answers on `request_id` + 8; with
  // 29-bit identifiers 0x18DA<address>F1 and 0x18DAF1<address>. `address`
  // is also its K-line address when `kline` is set.
  uint32_t request_id = 0x7E0;
  uint8_t address = 0x10;
  bool kline = true;
  std::string vin = "WTVZZZ1K2TA000001";  // empty: the ECU reports no VIN
  std::vector<std::string> calibration_ids = {"TVE0412A1700"};  // up to 16 characters each
  std::vector<uint32_t> cvns = {0x1A2B3C4D};                   // one per calibration ID
  std::string ecu_name = "ECM-EngineControl";                   // up to 20 characters
  std::vector<uint16_t> trouble_codes;                          // stored, in their two-byte form
  std::vector<uint16_t> pending_codes;
  std::vector<uint16_t> permanent_codes;
  // Mode 01 PIDs it serves (from the table in obd_services.cpp); empty: all.
  std::vector<uint8_t> pids;
  // UDS data identifiers beside the built-in ones (F186 session, F190 VIN).
  std::map<uint16_t, Bytes> dids = {
      {0xF187, Bytes{'T', 'V', '0', '4', '1', '2', '-', '1', '7', '0', '0'}},  // spare part number
      {0xF189, Bytes{'S', 'W', ' ', '1', '.', '4', '.', '2'}},                // software version
      {0xF18C, Bytes{'E', '2', '6', '0', '0', '4', '7', '1', '1'}},           // ECU serial number
  };
  bool uds = true;                 // serves the UDS services on CAN
  uint32_t flash_size = 0x10000;   // bytes of simulated flash from address 0
};

// The two ECUs of the default car: the engine (0x7E0, K-line address 0x10)
// and the transmission (0x7E1, address 0x18, CAN only).
EcuSettings DefaultEngine();
EcuSettings DefaultTransmission();

// "P0301" → 0x0301, "C1234" → 0x5234, "B..." 0x8..., "U..." 0xC...;
// nullopt for anything else.
std::optional<uint16_t> ParseTroubleCode(std::string_view text);
// The text form back: 0x0301 → "P0301", 0x5234 → "C1234".
std::string TroubleCodeText(uint16_t code);

}  // namespace tarvik::vcisim
