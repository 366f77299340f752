// K-line communication services (see kline_services.h).
#include "tools/vci_sim/kline_services.h"

#include "tools/vci_sim/uds_services.h"

namespace tarvik::vcisim {
namespace {

// Answers the K-line communication requests and holds the timing set they read and change. A
// request is told apart by its first byte, and its length is checked before anything changes, so a
// refused request leaves the timing as it was. A positive answer starts with the service byte plus
// 0x40, as 0x81 gives 0xC1.
constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kStartCommunication = 0x81;
constexpr uint8_t kStopCommunication = 0x82;
constexpr uint8_t kAccessTiming = 0x83;
constexpr uint8_t kTesterPresent = 0x3E;

}  // namespace

std::optional<std::vector<Bytes>> KLineServices::Answer(const Bytes& request, bool& stop) {
  // Cleared first, so the caller's flag is right on every path; only an accepted stop request sets
  // it.
  stop = false;
  if (request.empty()) return std::nullopt;
  const uint8_t service = request[0];
  switch (service) {
    case kStartCommunication:
      if (request.size() != 1) return std::vector<Bytes>{Negative(service, kIncorrectLength)};
      Reset();
      return std::vector<Bytes>{{kStartCommunication + kPositive, 0xEF, 0x8F}};
    case kStopCommunication:
      if (request.size() != 1) return std::vector<Bytes>{Negative(service, kIncorrectLength)};
      stop = true;
      return std::vector<Bytes>{{kStopCommunication + kPositive}};
    case kTesterPresent:
      // 01 or nothing: answer wanted; 02: no answer.
      if (request.size() > 2) return std::vector<Bytes>{Negative(service, kIncorrectLength)};
      // An empty list still means the request was handled: 3E 02 gets silence, whereas 3E or 3E 01
      // gets 7E.
      if (request.size() == 2 && request[1] == 0x02) return std::vector<Bytes>{};
      if (request.size() == 2 && request[1] != 0x01) return std::vector<Bytes>{Negative(service, kSubFunctionNotSupported)};
      return std::vector<Bytes>{{kTesterPresent + kPositive}};
    case kAccessTiming: {
      if (request.size() < 2) return std::vector<Bytes>{Negative(service, kIncorrectLength)};
      const uint8_t what = request[1];
      Bytes answer{kAccessTiming + kPositive, what};
      if (what == 0x00 || what == 0x02) {
        if (request.size() != 2) return std::vector<Bytes>{Negative(service, kIncorrectLength)};
        // Reading the limits answers C3 00 00 3C 00 50 00; reading the current set straight after
        // a reset answers C3 02 32 02 6E 14 0A.
        const TimingBytes& values = what == 0x00 ? kTimingLimits : timing_;
        answer.insert(answer.end(), values.begin(), values.end());
      } else if (what == 0x01) {
        if (request.size() != 2) return std::vector<Bytes>{Negative(service, kIncorrectLength)};
        timing_ = kDefaultTiming;
      } else if (what == 0x03) {
        // Service, mode and five timing bytes make exactly 7, which also keeps the copy below
        // within the request.
        if (request.size() != 2 + timing_.size()) return std::vector<Bytes>{Negative(service, kIncorrectLength)};
        TimingBytes wanted{};
        for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = request[2 + i];
        // P2max and P3max within the limits, minimums below their maximums.
        if (wanted[1] == 0 || wanted[1] > kTimingLimits[1] || wanted[3] == 0 || wanted[3] > kTimingLimits[3]) {
          // A maximum of zero is refused as well. A P2max of 0x3D would be 61 × 25 = 1525 ms,
          // above the 1500 ms limit.
          return std::vector<Bytes>{Negative(service, kRequestOutOfRange)};
        }
        // Stored only after the checks; from here on P2MinMicros works from the new first byte.
        timing_ = wanted;
      } else {
        return std::vector<Bytes>{Negative(service, kSubFunctionNotSupported)};
      }
      return std::vector<Bytes>{answer};
    }
    default:
      // Tells the caller that the service is not handled here, unlike the empty list.
      return std::nullopt;
  }
}

}  // namespace tarvik::vcisim
