// Reading the car description file (see car_file.h).
#include "tools/vci_sim/car_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/vci_sim/unique_fd.h"
#include "tools/vci_sim/vin.h"

namespace tarvik::vcisim {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxEcus = 8;
constexpr size_t kMaxBroadcast = 32;
// 16 << 20 is 16,777,216 bytes, the largest flash_size an ECU may have.
constexpr uint32_t kMaxFlash = 16u << 20;
constexpr size_t kMaxDidBytes = 4000;

// Thrown inside the parser only, with the path of the value at fault.
struct Refusal {
  std::string text;
};

// The checks below end here when they fail, so parsing stops at the first fault with one message
// such as "ecus[1].vin: a string is needed". Being noreturn, it lets a caller leave a branch
// without a value to return.
[[noreturn]] void Refuse(const std::string& where, const std::string& why) { throw Refusal{where + ": " + why}; }

// Also makes sure the value is an object, so callers can use contains and items afterwards without
// a check of their own.
void OnlyKeys(const Json& object, const std::string& where, std::initializer_list<const char*> keys) {
  if (!object.is_object()) Refuse(where, "an object { … } is needed");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* name : keys) known = known || key == name;
    if (!known) Refuse(where, "unknown key \"" + PrintableText(key) + "\"");
  }
}

// Takes a JSON integer or a string in decimal or 0x hex. Negative numbers and fractions are
// refused because the JSON library does not class them as unsigned. Both bounds are inclusive, and
// they are what keeps the callers' narrowing casts from losing bits.
uint64_t Number(const Json& value, const std::string& where, uint64_t low, uint64_t high) {
  uint64_t number = 0;
  bool ok = false;
  if (value.is_number_unsigned()) {
    number = value.get<uint64_t>();
    ok = true;
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // "0x" alone is only two characters, so it is read as decimal, stops at the x and is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), number, hex ? 16 : 10);
    // from_chars stops at the first character it cannot use, so the end test refuses trailing text
    // such as "12ab". A number too large for 64 bits comes back as an error.
    ok = error == std::errc() && end == text.data() + text.size();
  }
  if (!ok || number < low || number > high) {
    Refuse(where, "a number from " + std::to_string(low) + " to " + std::to_string(high) + " is needed");
  }
  return number;
}

std::string Text(const Json& value, const std::string& where, size_t longest) {
  if (!value.is_string()) Refuse(where, "a string is needed");
  std::string text = value.get<std::string>();
  // The length is counted in bytes of UTF-8, so a letter outside ASCII uses up two or more.
  if (text.size() > longest) Refuse(where, "at most " + std::to_string(longest) + " characters");
  return text;
}

bool Flag(const Json& value, const std::string& where) {
  if (!value.is_boolean()) Refuse(where, "true or false is needed");
  return value.get<bool>();
}

// Returns the very value it was given, so the reference is good only as long as the caller's JSON
// document.
const Json& Array(const Json& value, const std::string& where, size_t most) {
  if (!value.is_array()) Refuse(where, "an array [ … ] is needed");
  if (value.size() > most) Refuse(where, "at most " + std::to_string(most) + " entries");
  return value;
}

// Bytes as a string of hex pairs ("01 A2 FF") or an array of numbers.
Bytes ByteList(const Json& value, const std::string& where, size_t most) {
  Bytes bytes;
  if (value.is_string()) {
    std::string hex;
    // Spaces are dropped wherever they stand before the digits are paired, so "01 A2 FF" and
    // "01A2FF" both give the bytes 01, A2 and FF. An empty string gives no bytes.
    for (const char c : value.get<std::string>()) {
      if (c != ' ') hex.push_back(c);
    }
    if (hex.size() % 2 != 0) Refuse(where, "hex digits come in pairs");
    for (size_t i = 0; i < hex.size(); i += 2) {
      uint8_t byte = 0;
      const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
      // Both digits must be used up: "1G" converts to 1 but stops after one character, so the end
      // test refuses it.
      if (error != std::errc() || end != hex.data() + i + 2) Refuse(where, "\"" + hex.substr(i, 2) + "\" is not a hex byte");
      bytes.push_back(byte);
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      bytes.push_back(static_cast<uint8_t>(Number(value[i], where + "[" + std::to_string(i) + "]", 0, 0xFF)));
    }
  } else {
    Refuse(where, "a hex string or an array of bytes is needed");
  }
  if (bytes.size() > most) Refuse(where, "at most " + std::to_string(most) + " bytes");
  return bytes;
}

// An empty array gives an empty list, which lets the file clear the codes an ECU would take from
// the default engine.
std::vector<uint16_t> Codes(const Json& value, const std::string& where) {
  std::vector<uint16_t> codes;
  const Json& list = Array(value, where, 255);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    const std::optional<uint16_t> code = ParseTroubleCode(Text(list[i], at, 5));
    if (!code) Refuse(at, "not a trouble code such as P0301");
    codes.push_back(*code);
  }
  return codes;
}

// Starts from a complete default ECU and overwrites what the file names, so a list that is given
// replaces the default one whole rather than adding to it. Keys are handled one at a time; a rule
// that spans two of them has to wait until after the loop.
EcuSettings ParseEcu(const Json& object, const std::string& where) {
  OnlyKeys(object, where,
           {"name", "request_id", "address", "kline", "uds", "vin", "calibration_ids", "cvns", "ecu_name", "dtcs",
            "pending_dtcs", "permanent_dtcs", "pids", "dids", "flash_size"});
  EcuSettings ecu = DefaultEngine();
  ecu.kline = false;
  ecu.vin.clear();
  for (const auto& [key, value] : object.items()) {
    const std::string at = where + "." + key;
    if (key == "name") {
      ecu.name = Text(value, at, 40);
    } else if (key == "request_id") {
      ecu.request_id = static_cast<uint32_t>(Number(value, at, 0x001, 0x7F7));
      // 0x7DF lies inside the accepted range, so it needs a test of its own.
      if (ecu.request_id == 0x7DF) Refuse(at, "0x7DF is the functional address");
    } else if (key == "address") {
      ecu.address = static_cast<uint8_t>(Number(value, at, 0x01, 0xFE));
      if (ecu.address == 0x33 || ecu.address == 0xF1) Refuse(at, "0x33 and 0xF1 are the functional and tester addresses");
    } else if (key == "kline") {
      ecu.kline = Flag(value, at);
    } else if (key == "uds") {
      ecu.uds = Flag(value, at);
    } else if (key == "vin") {
      ecu.vin = Text(value, at, 17);
      if (const std::optional<std::string> problem = VinProblem(ecu.vin)) Refuse(at, *problem);
    } else if (key == "calibration_ids") {
      ecu.calibration_ids.clear();
      const Json& list = Array(value, at, 16);
      for (size_t i = 0; i < list.size(); ++i) ecu.calibration_ids.push_back(Text(list[i], at + "[" + std::to_string(i) + "]", 16));
    } else if (key == "cvns") {
      ecu.cvns.clear();
      const Json& list = Array(value, at, 16);
      for (size_t i = 0; i < list.size(); ++i) {
        ecu.cvns.push_back(static_cast<uint32_t>(Number(list[i], at + "[" + std::to_string(i) + "]", 0, 0xFFFFFFFF)));
      }
    } else if (key == "ecu_name") {
      ecu.ecu_name = Text(value, at, 20);
    } else if (key == "dtcs") {
      ecu.trouble_codes = Codes(value, at);
    } else if (key == "pending_dtcs") {
      ecu.pending_codes = Codes(value, at);
    } else if (key == "permanent_dtcs") {
      ecu.permanent_codes = Codes(value, at);
    } else if (key == "pids") {
      ecu.pids.clear();
      const Json& list = Array(value, at, 255);
      for (size_t i = 0; i < list.size(); ++i) {
        ecu.pids.push_back(static_cast<uint8_t>(Number(list[i], at + "[" + std::to_string(i) + "]", 1, 0xFF)));
      }
    } else if (key == "dids") {
      if (!value.is_object()) Refuse(at, "an object of \"F187\": value pairs is needed");
      ecu.dids.clear();
      for (const auto& [did, data] : value.items()) {
        const std::string did_at = at + "." + did;
        // The prefix makes Number read the key as hex: "F187" becomes "0xF187", 61831. A key that
        // brings its own prefix turns into "0x0xF187", where the conversion stops at the second x
        // and the key is refused.
        const uint64_t number = Number(Json("0x" + did), did_at, 0, 0xFFFF);
        // Number alone would let "187" or "0F187" through, as both are in range.
        if (did.size() != 4) Refuse(did_at, "a data identifier is four hex digits");
        if (number == 0xF186 || number == 0xF190) Refuse(did_at, "F186 (session) and F190 (VIN) are built in");
        // Text is taken as characters; an array as bytes.
        Bytes bytes;
        if (data.is_string()) {
          const std::string text = Text(data, did_at, kMaxDidBytes);
          bytes.assign(text.begin(), text.end());
        } else {
          bytes = ByteList(data, did_at, kMaxDidBytes);
        }
        ecu.dids[static_cast<uint16_t>(number)] = std::move(bytes);
      }
    } else if (key == "flash_size") {
      ecu.flash_size = static_cast<uint32_t>(Number(value, at, 1, kMaxFlash));
    }
  }
  // Compares the final lists, defaults included: three CVNs beside two calibration IDs are
  // refused, whichever of the two lists the file gave.
  if (ecu.cvns.size() > ecu.calibration_ids.size()) Refuse(where + ".cvns", "one CVN per calibration ID at most");
  return ecu;
}

BroadcastFrame ParseBroadcast(const Json& object, const std::string& where) {
  OnlyKeys(object, where, {"id", "extended", "period_ms", "data", "pid", "pid_at", "counter_at"});
  BroadcastFrame frame;
  // Without "data" the frame carries eight zero bytes; an empty "data" replaces them and leaves a
  // frame with no data bytes.
  frame.data.assign(8, 0);
  // Read before "id", whose upper limit depends on it: 0x7FF for 11 bits, 0x1FFFFFFF for 29. The
  // contains test comes first because operator[] on a const object must not be given a missing
  // key.
  if (object.contains("extended")) frame.extended = Flag(object["extended"], where + ".extended");
  if (!object.contains("id")) Refuse(where, "\"id\" is needed");
  frame.id = static_cast<uint32_t>(Number(object["id"], where + ".id", 0, frame.extended ? 0x1FFFFFFF : 0x7FF));
  if (object.contains("period_ms")) frame.period_ms = static_cast<uint32_t>(Number(object["period_ms"], where + ".period_ms", 1, 60000));
  if (object.contains("data")) frame.data = ByteList(object["data"], where + ".data", 8);
  if (object.contains("pid")) frame.pid = static_cast<uint8_t>(Number(object["pid"], where + ".pid", 1, 0xFF));
  if (object.contains("pid_at")) frame.pid_at = static_cast<uint8_t>(Number(object["pid_at"], where + ".pid_at", 0, 7));
  if (object.contains("counter_at")) {
    frame.counter_at = static_cast<uint8_t>(Number(object["counter_at"], where + ".counter_at", 0, 7));
  }
  return frame;
}

// Walks the document from the top and hands each ECU and broadcast entry to its own parser, along
// with its path for the messages. Parts the file leaves out keep the values a new CarDescription
// has.
CarDescription Parse(const Json& root) {
  OnlyKeys(root, "car", {"response_delay_ms", "iso_tp", "ecus", "broadcast"});
  CarDescription car;
  if (root.contains("response_delay_ms")) {
    // Milliseconds in the file, microseconds inside: 25 becomes 25000. Without the key the
    // optional stays empty, so a caller can tell that from a given 0.
    car.response_delay_us = Number(root["response_delay_ms"], "response_delay_ms", 0, 60000) * 1000;
  }
  if (root.contains("iso_tp")) {
    const Json& iso_tp = root["iso_tp"];
    OnlyKeys(iso_tp, "iso_tp", {"block_size", "st_min", "wait_frames", "wait_ms", "answer_st_min"});
    if (iso_tp.contains("block_size")) car.ecu.block_size = static_cast<uint8_t>(Number(iso_tp["block_size"], "iso_tp.block_size", 0, 0xFF));
    if (iso_tp.contains("st_min")) car.ecu.st_min = static_cast<uint8_t>(Number(iso_tp["st_min"], "iso_tp.st_min", 0, 0x7F));
    if (iso_tp.contains("wait_frames")) {
      car.ecu.wait_frames = static_cast<uint32_t>(Number(iso_tp["wait_frames"], "iso_tp.wait_frames", 0, 255));
    }
    if (iso_tp.contains("wait_ms")) car.ecu.wait_gap_us = Number(iso_tp["wait_ms"], "iso_tp.wait_ms", 0, 1000) * 1000;
    if (iso_tp.contains("answer_st_min")) {
      car.ecu.answer_st_min = static_cast<uint8_t>(Number(iso_tp["answer_st_min"], "iso_tp.answer_st_min", 0, 0x7F));
    }
  }
  if (root.contains("ecus")) {
    const Json& list = Array(root["ecus"], "ecus", kMaxEcus);
    // Leaving the key out keeps the ECUs that EcuOptions starts with, whereas an empty array would
    // leave the car with none.
    if (list.empty()) Refuse("ecus", "a car has at least one ECU");
    car.ecu.ecus.clear();
    std::set<uint32_t> ids;
    std::set<uint8_t> addresses;
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string at = "ecus[" + std::to_string(i) + "]";
      EcuSettings ecu = ParseEcu(list[i], at);
      // A missing request_id or address is the default engine's, so of two ECUs that both leave it
      // out, the second is refused here.
      if (!ids.insert(ecu.request_id).second) Refuse(at + ".request_id", "another ECU has it");
      if (!addresses.insert(ecu.address).second) Refuse(at + ".address", "another ECU has it");
      car.ecu.ecus.push_back(std::move(ecu));
    }
  }
  if (root.contains("broadcast")) {
    const Json& list = Array(root["broadcast"], "broadcast", kMaxBroadcast);
    for (size_t i = 0; i < list.size(); ++i) car.broadcast.push_back(ParseBroadcast(list[i], "broadcast[" + std::to_string(i) + "]"));
  }
  return car;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string printable;
  for (const char c : text) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and pass for control
    // characters; the cast keeps UTF-8 text as it is.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash becomes \x5C, so a \x1B spelt out in the file cannot be mistaken for an escape
    // made here.
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
      printable += escape;
    } else {
      printable += c;
    }
  }
  return printable;
}

// Works in two steps: the JSON library builds the document while the callback watches for repeated
// keys, then Parse checks the content. The error text is written only when nullopt is returned.
std::optional<CarDescription> ParseCarDescription(std::string_view text, std::string& error) {
  // The keys met so far in each object being read: a key given twice is
  // refused rather than the last one silently winning.
  std::vector<std::set<std::string>> keys;
  // The last set belongs to the innermost open object: object_start adds one and object_end
  // removes it. So "name" may stand in two ECUs, but twice in one ECU makes insert fail, and the
  // Refusal travels out through the library's parser to the catch below.
  const Json::parser_callback_t no_duplicates = [&keys](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
      throw Refusal{"the key \"" + PrintableText(parsed.get<std::string>()) + "\" is given twice in one object"};
    }
    // True keeps the value; false would drop it from the document.
    return true;
  };
  Json root;
  try {
    root = Json::parse(text.begin(), text.end(), no_duplicates);
  } catch (const Json::parse_error& failure) {
    // "[json.exception.parse_error.101] parse error at line 2, column 5: ..."
    const std::string what = failure.what();
    const size_t at = what.find(" at line ");
    error = "not valid JSON" + (at != std::string::npos ? what.substr(at) : ": " + what);
    return std::nullopt;
  } catch (const Refusal& refusal) {
    error = refusal.text;
    return std::nullopt;
  }
  try {
    return Parse(root);
  } catch (const Refusal& refusal) {
    error = refusal.text;
  } catch (const Json::exception& exception) {
    // Turns the library's type and range errors into text, so they do not reach the caller as
    // exceptions.
    error = exception.what();
  }
  return std::nullopt;
}

std::optional<CarDescription> LoadCarDescription(const std::string& path, std::string& error) {
  // Non-blocking, so a FIFO put in the file's place cannot hold us up.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  // fstat asks about the open descriptor, not the path, so the file tested here is the one read
  // below even if the path changes meanwhile. A failed open skips fstat and leaves its own errno
  // for the message.
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    return std::nullopt;
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxCarFileBytes) {
    error = path + " is larger than " + std::to_string(kMaxCarFileBytes) + " bytes";
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    // Tested again while reading because the file may grow after fstat. The text can pass the
    // limit by one buffer, 8192 bytes, at most.
    if (text.size() > kMaxCarFileBytes) {
      error = path + " is larger than " + std::to_string(kMaxCarFileBytes) + " bytes";
      return std::nullopt;
    }
  }
  // read gives 0 at the end of the file and -1 on failure; what was read before a failure is
  // thrown away.
  if (n < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::optional<CarDescription> car = ParseCarDescription(text, error);
  if (!car) error = path + ": " + error;
  return car;
}

}  // namespace tarvik::vcisim
