// The car description file: a JSON document naming the car's ECUs (their
// addresses, VIN, calibration IDs, trouble codes, data identifiers, flash),
// the ECUs' answer delay and ISO-TP behaviour, and broadcast frames. Every
// field may be left out; an ECU's missing fields take the default engine's
// values (but "kline" is false and "vin" empty unless given). Numbers are
// JSON numbers or strings such as "0x7E0". Unknown keys are refused, so a
// misspelt one is not silently ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vci_sim/broadcaster.h"
#include "tools/vci_sim/ecu_node.h"

namespace tarvik::vcisim {

// A text from the file fit for a terminal: control characters and the
// backslash as \xHH, everything else as it is.
std::string PrintableText(std::string_view text);

// Car description files larger than this are refused.
constexpr size_t kMaxCarFileBytes = 1 << 20;

struct CarDescription {
  EcuOptions ecu;
  std::optional<uint64_t> response_delay_us;  // given in the file
  std::vector<BroadcastFrame> broadcast;
};

// The description in `text`, or nullopt with what is wrong (and where) in
// `error`: the parser's line, column and reason for text that is no JSON;
// a key given twice in one object is refused.
std::optional<CarDescription> ParseCarDescription(std::string_view text, std::string& error);

// Reads and parses the regular file at `path` (no FIFO or device is opened
// for reading, no file past kMaxCarFileBytes is read).
std::optional<CarDescription> LoadCarDescription(const std::string& path, std::string& error);

}  // namespace tarvik::vcisim
