// The default car's ECUs and the trouble-code text form (see ecu_description.h).
#include "tools/vci_sim/ecu_description.h"

#include <cstdio>

namespace tarvik::vcisim {
namespace {

// The letters of the code's top two bits.
constexpr std::string_view kSystems = "PCBU";

}  // namespace

EcuSettings DefaultEngine() { return EcuSettings{}; }

// Fields not set here keep the EcuSettings defaults, which are the engine's, so a changed default
// reaches this ECU too.
EcuSettings DefaultTransmission() {
  EcuSettings ecu;
  ecu.name = "transmission";
  ecu.request_id = 0x7E1;
  ecu.address = 0x18;
  ecu.kline = false;
  ecu.vin.clear();
  ecu.calibration_ids = {"TVT0207B0900"};
  ecu.cvns = {0x0BADCAFE};
  ecu.ecu_name = "TCM-TransmissionCtrl";
  ecu.pids = {0x01, 0x0D};
  ecu.dids = {{0xF187, Bytes{'T', 'V', '0', '2', '0', '7', '-', '0', '9', '0', '0'}}};
  ecu.flash_size = 0x8000;
  return ecu;
}

// The letter's place in kSystems fills bits 15 and 14, the first digit (0 to 3) bits 13 and 12,
// and three hex digits the rest. "B1234" gives 2 << 14 | 1 << 12 | 0x234 = 0x9234.
std::optional<uint16_t> ParseTroubleCode(std::string_view text) {
  if (text.size() != 5) return std::nullopt;
  // Clearing bit 0x20 turns a lower-case letter into upper case.
  const size_t system = kSystems.find(static_cast<char>(text[0] & ~0x20));
  if (system == std::string_view::npos || text[1] < '0' || text[1] > '3') return std::nullopt;
  uint16_t code = static_cast<uint16_t>((system << 14) | ((text[1] - '0') << 12));
  for (size_t i = 2; i < 5; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    code = static_cast<uint16_t>(code | (digit << (4 * (4 - i))));
  }
  return code;
}

// Reverses ParseTroubleCode: 0x9234 has 2 in its top bits, so "B", and 0x1234 below them. The mask
// keeps the number to four hex digits, so letter, digits and terminator fill the six bytes
// exactly.
std::string TroubleCodeText(uint16_t code) {
  char text[6];
  std::snprintf(text, sizeof text, "%c%04X", kSystems[code >> 14], code & 0x3FFF);
  return text;
}

}  // namespace tarvik::vcisim
