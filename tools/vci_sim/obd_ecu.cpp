// OBD-II services of the simulated ECU (see obd_ecu.h).
#include "tools/vci_sim/obd_ecu.h"

#include <algorithm>

namespace tarvik::vcisim {
namespace {

// Answers OBD-II requests as plain service bytes. Answer picks the service by the first byte and
// hands over to one helper per service, which builds complete messages for the CAN or the K-line
// layout. The result is a list because one K-line request can need several messages, and an empty
// list means silence. The stored trouble codes in settings_ link the services: clearing them
// changes what the code list and the monitor status report next.
constexpr uint8_t kCurrentData = 0x01;
constexpr uint8_t kStoredCodes = 0x03;
constexpr uint8_t kClearCodes = 0x04;
constexpr uint8_t kVehicleInformation = 0x09;
// Added to the service byte to mark a positive answer: 0x01 is answered as 0x41.
constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kServiceNotSupported = 0x11;

// 0 → 1 → 0 over `period` seconds.
double Triangle(double seconds, double period) {
  // The cast drops the whole periods and leaves the fraction of the current one. At 15 s of a 20 s
  // period the phase is 0.75 and the result 0.5, on the way down; the peak of 1 is at 10 s.
  const double phase = seconds / period - static_cast<long long>(seconds / period);
  return phase < 0.5 ? 2 * phase : 2 * (1 - phase);
}

}  // namespace

std::optional<uint16_t> ParseTroubleCode(std::string_view text) {
  static constexpr std::string_view kSystems = "PCBU";
  if (text.size() != 5) return std::nullopt;
  // Clearing bit 0x20 turns a lower-case letter into its capital. The position in "PCBU", 0 to 3,
  // is the value of the code's top two bits.
  const size_t system = kSystems.find(static_cast<char>(text[0] & ~0x20));
  if (system == std::string_view::npos || text[1] < '0' || text[1] > '3') return std::nullopt;
  // For "C1234" the letter gives 0x4000 and the digit 1 gives 0x1000. The loop then adds 0x200,
  // 0x30 and 0x4, which makes 0x5234.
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

std::vector<Bytes> ObdEcu::Answer(const Bytes& request, bool functional, ObdLayout layout, uint64_t micros) {
  // Guards the read of request[0] below.
  if (request.empty()) return {};
  switch (request[0]) {
    case kCurrentData:
      return CurrentData(request, layout, micros);
    case kStoredCodes:
      return StoredCodes(layout);
    case kClearCodes:
      // Changes the ECU's own state, so this service is the reason Answer can't be const like the
      // helpers.
      settings_.trouble_codes.clear();
      return {{kClearCodes + kPositive}};
    case kVehicleInformation:
      return VehicleInformation(request, layout);
    default:
      // A functional request addresses every ECU at once, so one that lacks the service keeps
      // quiet. A physical request for service 0x22 gets 7F 22 11.
      if (functional) return {};
      return {{kNegative, request[0], kServiceNotSupported}};
  }
}

std::vector<Bytes> ObdEcu::CurrentData(const Bytes& request, ObdLayout layout, uint64_t micros) const {
  const double seconds = static_cast<double>(micros) / 1e6;
  // On the K-line a request asks for one PID; on CAN for up to six.
  const size_t last = std::min(request.size(), size_t{layout == ObdLayout::kCan ? 7u : 2u});
  Bytes answer{kCurrentData + kPositive};
  for (size_t i = 1; i < last; ++i) {
    const uint8_t pid = request[i];
    switch (pid) {
      case 0x00:  // supported PIDs 01-20: 01, 05, 0C, 0D
        // The highest bit of the first byte stands for PID 01: 0x88 marks 01 and 05, and 0x18 in
        // the second byte marks 0C and 0D. A new case below needs its bit here too.
        answer.insert(answer.end(), {pid, 0x88, 0x18, 0x00, 0x00});
        break;
      case 0x01: {  // monitor status: MIL and number of stored codes
        // Limited to seven bits because the top bit of the same byte is the MIL flag: two codes
        // give 0x82.
        const size_t count = std::min<size_t>(settings_.trouble_codes.size(), 0x7F);
        answer.insert(answer.end(), {pid, static_cast<uint8_t>((count ? 0x80 : 0) | count), 0x07, 0x00, 0x00});
        break;
      }
      case 0x05: {  // coolant temperature, warming from 20 to 90 °C
        // Reaches 90 °C after 140 s. The byte carries an offset of 40, so it runs from 60 to 130.
        const double celsius = std::min(20 + seconds / 2, 90.0);
        answer.insert(answer.end(), {pid, static_cast<uint8_t>(celsius + 40)});
        break;
      }
      case 0x0C: {  // engine speed, 800 to 3000 rpm and back every 20 s, in quarter rpm
        // At 10 s the speed is 3000 rpm, sent as 12000, or 2E E0.
        const auto quarters = static_cast<uint16_t>((800 + 2200 * Triangle(seconds, 20)) * 4);
        answer.insert(answer.end(), {pid, static_cast<uint8_t>(quarters >> 8), static_cast<uint8_t>(quarters)});
        break;
      }
      case 0x0D:  // vehicle speed, 0 to 120 km/h and back every 60 s
        answer.insert(answer.end(), {pid, static_cast<uint8_t>(120 * Triangle(seconds, 60))});
        break;
      default:
        break;
    }
  }
  // Only the service byte is there, so none of the PIDs is supported and the ECU stays silent.
  if (answer.size() == 1) return {};
  return {answer};
}

std::vector<Bytes> ObdEcu::StoredCodes(ObdLayout layout) const {
  const std::vector<uint16_t>& codes = settings_.trouble_codes;
  if (layout == ObdLayout::kCan) {
    // The count has to fit the single byte that precedes the codes; codes past 255 are left out.
    const size_t count = std::min<size_t>(codes.size(), 0xFF);
    Bytes answer{kStoredCodes + kPositive, static_cast<uint8_t>(count)};
    for (size_t i = 0; i < count; ++i) {
      answer.push_back(static_cast<uint8_t>(codes[i] >> 8));
      answer.push_back(static_cast<uint8_t>(codes[i]));
    }
    return {answer};
  }
  // K-line: three codes to a message, the last filled with zero codes.
  std::vector<Bytes> answers;
  size_t i = 0;
  // Runs at least once, so an ECU without codes still answers, with 43 and six zero bytes. Four
  // codes make two messages, the second ending in two zero codes.
  do {
    Bytes answer{kStoredCodes + kPositive};
    for (size_t slot = 0; slot < 3; ++slot, ++i) {
      const uint16_t code = i < codes.size() ? codes[i] : 0;
      answer.push_back(static_cast<uint8_t>(code >> 8));
      answer.push_back(static_cast<uint8_t>(code));
    }
    answers.push_back(answer);
  } while (i < codes.size());
  return answers;
}

std::vector<Bytes> ObdEcu::VehicleInformation(const Bytes& request, ObdLayout layout) const {
  if (request.size() < 2) return {};
  const uint8_t pid = request[1];
  if (pid == 0x00) return {{kVehicleInformation + kPositive, pid, 0x40, 0x00, 0x00, 0x00}};  // PID 02 only
  if (pid != 0x02) return {};
  Bytes vin(settings_.vin.begin(), settings_.vin.end());
  // Cuts or pads the VIN to 17 characters, the length both layouts below are built on.
  vin.resize(17, '0');
  if (layout == ObdLayout::kCan) {
    Bytes answer{kVehicleInformation + kPositive, pid, 0x01};
    answer.insert(answer.end(), vin.begin(), vin.end());
    return {answer};
  }
  // K-line: five numbered messages of four bytes, the first led by three zeros.
  vin.insert(vin.begin(), 3, 0x00);
  // Three zeros and 17 characters make 20 bytes, exactly five pieces of four. Message 1 carries
  // the zeros and the first character, message 5 the last four.
  std::vector<Bytes> answers;
  for (uint8_t n = 1; n <= 5; ++n) {
    Bytes answer{kVehicleInformation + kPositive, pid, n};
    answer.insert(answer.end(), vin.begin() + 4 * (n - 1), vin.begin() + 4 * n);
    answers.push_back(answer);
  }
  return answers;
}

}  // namespace tarvik::vcisim
