// The probe's session: each J2534 call, its printed line and the checks of
// the ECU's answers.
#include "tools/probe/probe_session.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>
#include <vector>

namespace tarvik::probe::inline TARVIK_PROBE_WIDTH {
namespace {

constexpr PT_ULONG kBaudRate = 500000;
constexpr PT_ULONG kRequestId = 0x7E0;   // the engine ECU, physically addressed
constexpr PT_ULONG kResponseId = 0x7E8;
constexpr PT_ULONG kReadTimeoutMs = 1000;
// Every read uses up an attempt, including those that bring an indication or another ID. With 1000
// ms each, a silent ECU is given up after about five seconds.
constexpr int kReadAttempts = 5;

// Indexed by the status value itself, so the order must follow the J2534 numbering: entry 0 is
// STATUS_NOERROR, entry 9 ERR_TIMEOUT. A name inserted or removed in the middle would mislabel all
// that follow.
const char* const kStatusNames[] = {
    "STATUS_NOERROR",         "ERR_NOT_SUPPORTED",        "ERR_INVALID_CHANNEL_ID",
    "ERR_INVALID_PROTOCOL_ID", "ERR_NULL_PARAMETER",      "ERR_INVALID_IOCTL_VALUE",
    "ERR_INVALID_FLAGS",      "ERR_FAILED",               "ERR_DEVICE_NOT_CONNECTED",
    "ERR_TIMEOUT",            "ERR_INVALID_MSG",          "ERR_INVALID_TIME_INTERVAL",
    "ERR_EXCEEDED_LIMIT",     "ERR_INVALID_MSG_ID",       "ERR_DEVICE_IN_USE",
    "ERR_INVALID_IOCTL_ID",   "ERR_BUFFER_EMPTY",         "ERR_BUFFER_FULL",
    "ERR_BUFFER_OVERFLOW",    "ERR_PIN_INVALID",          "ERR_CHANNEL_IN_USE",
    "ERR_MSG_PROTOCOL_ID",    "ERR_INVALID_FILTER_ID",    "ERR_NO_FLOW_CONTROL",
    "ERR_NOT_UNIQUE",         "ERR_INVALID_BAUDRATE",     "ERR_INVALID_DEVICE_ID",
};

// Builds a message with the CAN ID in the first four data bytes, high byte first, as J2534 wants
// it. ID 0x7E0 with payload 09 02 becomes 00 00 07 E0 09 02 and DataSize 6. The payload must fit
// in Data behind the ID, as the copy does not check; an empty one gives the bare ID that filters
// use.
PASSTHRU_MSG IsoMessage(PT_ULONG can_id, const std::vector<uint8_t>& payload) {
  PASSTHRU_MSG msg;
  std::memset(&msg, 0, sizeof msg);
  msg.ProtocolID = ISO15765;
  msg.TxFlags = ISO15765_FRAME_PAD;
  msg.Data[0] = static_cast<unsigned char>(can_id >> 24);
  msg.Data[1] = static_cast<unsigned char>(can_id >> 16);
  msg.Data[2] = static_cast<unsigned char>(can_id >> 8);
  msg.Data[3] = static_cast<unsigned char>(can_id);
  std::copy(payload.begin(), payload.end(), msg.Data + 4);
  msg.DataSize = static_cast<PT_ULONG>(4 + payload.size());
  return msg;
}

// One run over a borrowed API table. Steps makes the calls and stops at the first that fails, Step
// prints each and notices a stop request, and Run closes whatever the two open flags say is still
// open. The references must outlive the object.
class Session {
 public:
  Session(const J2534Api& api, std::ostream& out, const std::atomic<bool>& stop) : api_(api), out_(out), stop_(stop) {}

  ProbeResult Run() {
    const bool passed = Steps();
    // A completed or failed PassThruClose step has already cleared the flag, so the device is not
    // closed twice. The channel goes before its device, and the results of these clean-up calls
    // are neither printed nor counted.
    if (device_open_) {
      // A session that ended early still leaves the VCI closed.
      if (channel_open_) api_.PassThruDisconnect(channel_);
      api_.PassThruClose(device_);
    }
    result_.passed = passed && !result_.stopped;
    out_ << (result_.stopped ? "Stopped.\n" : result_.passed ? "VCI check passed.\n" : "VCI check FAILED.\n");
    return result_;
  }

 private:
  bool Steps() {
    const PT_LONG opened = api_.PassThruOpen(nullptr, &device_);
    // Set from the status and not from Step's result: Step also returns false when the open
    // succeeded but a stop was requested, and the device must then still be closed.
    device_open_ = opened == STATUS_NOERROR;
    if (!Step("PassThruOpen", opened, [&] { return "DeviceID " + std::to_string(device_); })) return false;

    char firmware[80] = {}, dll[80] = {}, api_version[80] = {};
    // The lambda holds references to the buffers and runs inside Step, after the call has filled
    // them. Text built directly as an argument could be evaluated before the call.
    if (!Step("PassThruReadVersion", api_.PassThruReadVersion(device_, firmware, dll, api_version), [&] {
          return std::string("firmware \"") + firmware + "\", library \"" + dll + "\", API \"" + api_version + "\"";
        }))
      return false;

    char serial[32] = {}, software[32] = {}, date[32] = {}, board[32] = {}, mac[32] = {}, mac_version[32] = {};
    if (!Step("PassThruNSTDFlashInfo",
              api_.PassThruNSTDFlashInfo(serial, software, date, board, mac, mac_version), [&] {
                return std::string("serial \"") + serial + "\", board \"" + board + "\", built \"" + date +
                       "\", Bluetooth \"" + mac + "\" " + mac_version;
              }))
      return false;

    const PT_LONG connected = api_.PassThruConnect(device_, ISO15765, 0, kBaudRate, &channel_);
    // Taken from the status for the same reason as device_open_: a stop noticed in the step below
    // must not leave the channel open.
    channel_open_ = connected == STATUS_NOERROR;
    if (!Step("PassThruConnect ISO15765 500 kbit/s", connected, [&] { return "ChannelID " + std::to_string(channel_); }))
      return false;

    // The mask of all ones makes all four ID bytes count, so only 7E8 passes. The third message
    // gives the ID, 7E0, under which flow control frames go back; without them the ECU could not
    // finish a multi-frame answer such as the VIN.
    PASSTHRU_MSG mask = IsoMessage(0xFFFFFFFF, {});
    PASSTHRU_MSG pattern = IsoMessage(kResponseId, {});
    PASSTHRU_MSG flow_control = IsoMessage(kRequestId, {});
    PT_ULONG filter = 0;
    if (!Step("PassThruStartMsgFilter FLOW_CONTROL_FILTER 7E8/7E0",
              api_.PassThruStartMsgFilter(channel_, FLOW_CONTROL_FILTER, &mask, &pattern, &flow_control, &filter),
              [&] { return "FilterID " + std::to_string(filter); }))
      return false;

    const std::optional<std::vector<uint8_t>> vin = Request("VIN (mode 09 PID 02)", {0x09, 0x02});
    if (!vin) return false;
    // 49 02, the count of data items, then the 17 characters.
    if (vin->size() < 3 + 17 || (*vin)[0] != 0x49 || (*vin)[1] != 0x02) return Failed("the answer holds no VIN");
    // The size test above guarantees 20 bytes, so bytes 3 to 19 exist. The VIN stays in the result
    // even if a later step fails.
    result_.vin.assign(vin->begin() + 3, vin->begin() + 3 + 17);
    out_ << "    VIN " << result_.vin << "\n";

    const std::optional<std::vector<uint8_t>> rpm = Request("engine speed (mode 01 PID 0C)", {0x01, 0x0C});
    if (!rpm) return false;
    if (rpm->size() < 4 || (*rpm)[0] != 0x41 || (*rpm)[1] != 0x0C) return Failed("the answer holds no engine speed");
    // The two bytes count quarter revolutions per minute: 1A F8 is 26 * 256 + 248 = 6904, and 6904
    // / 4.0 gives 1726. Dividing by 4.0 keeps the quarters.
    out_ << "    engine speed " << (((*rpm)[2] * 256 + (*rpm)[3]) / 4.0) << " rpm\n";

    PT_ULONG millivolts = 0;
    if (!Step("PassThruIoctl READ_VBATT", api_.PassThruIoctl(device_, READ_VBATT, nullptr, &millivolts), [&] {
          std::ostringstream text;
          // Formats in a stream of its own so that fixed and the precision do not stick to out_.
          // 12600 millivolts print as 12.60 V.
          text << std::fixed << std::setprecision(2) << millivolts / 1000.0 << " V";
          return text.str();
        }))
      return false;

    // Cleared before the call, so that Run does not disconnect a second time when this step fails.
    // device_open_ is still set then, and Run closes the device.
    channel_open_ = false;
    if (!Step("PassThruDisconnect", api_.PassThruDisconnect(channel_), [] { return std::string(); })) return false;
    device_open_ = false;
    return Step("PassThruClose", api_.PassThruClose(device_), [] { return std::string(); });
  }

  // Sends one OBD-II request and reads until the ECU's answer arrives;
  // returns the answer's payload behind the CAN ID.
  std::optional<std::vector<uint8_t>> Request(const std::string& what, const std::vector<uint8_t>& payload) {
    PASSTHRU_MSG request = IsoMessage(kRequestId, payload);
    PT_ULONG count = 1;
    if (!Step("PassThruWriteMsgs " + what, api_.PassThruWriteMsgs(channel_, &request, &count, kReadTimeoutMs),
              [&] { return std::to_string(count) + " message sent"; }))
      return std::nullopt;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
      // Looked at before each read, so a stop request waits for one read timeout at most, not for
      // all attempts.
      if (stop_.load()) {
        result_.stopped = true;
        return std::nullopt;
      }
      PASSTHRU_MSG answer;
      std::memset(&answer, 0, sizeof answer);
      // The count goes in as the number of messages wanted and comes back as the number read, so
      // it has to be set again for every attempt.
      count = 1;
      const PT_LONG status = api_.PassThruReadMsgs(channel_, &answer, &count, kReadTimeoutMs);
      // Nothing has arrived yet, which is no failure while attempts remain.
      if (status == ERR_BUFFER_EMPTY || status == ERR_TIMEOUT) continue;
      if (status != STATUS_NOERROR) {
        Step("PassThruReadMsgs " + what, status, [] { return std::string(); });
        return std::nullopt;
      }
      // Indications of the request's own progress are not the answer.
      if (count == 0 || (answer.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE | TX_INDICATION)) != 0) continue;
      // The ID needs four bytes, and the payload range below would run backwards with fewer.
      if (answer.DataSize < 4) continue;
      // Widened before shifting: a plain byte is promoted to int, where a first byte of 0x80 or
      // more shifted by 24 would not fit.
      const PT_ULONG id = (PT_ULONG{answer.Data[0]} << 24) | (PT_ULONG{answer.Data[1]} << 16) |
                          (PT_ULONG{answer.Data[2]} << 8) | answer.Data[3];
      if (id != kResponseId) continue;
      std::vector<uint8_t> data(answer.Data + 4, answer.Data + answer.DataSize);
      // The result is left aside on purpose of the flow: a stop noticed here is kept in result_,
      // the data still goes back, and the next Step ends the session.
      Step("PassThruReadMsgs " + what, status, [&] { return std::to_string(data.size()) + " bytes from 7E8"; });
      return data;
    }
    // This status is supplied here to report the attempts as used up; it is not necessarily what
    // the last read returned.
    Step("PassThruReadMsgs " + what, ERR_TIMEOUT, [] { return std::string(); });
    Failed("no answer from the ECU");
    return std::nullopt;
  }

  template <typename Detail>
  bool Step(const std::string& what, PT_LONG status, Detail detail) {
    out_ << std::left << std::setw(52) << what << " " << status << ":" << StatusName(status);
    if (status == STATUS_NOERROR) {
      const std::string text = detail();
      if (!text.empty()) out_ << "  " << text;
      out_ << "\n";
      if (stop_.load()) result_.stopped = true;
      return !result_.stopped;
    }
    out_ << "\n";
    // The library's account of the failure (its own, or what the VCI
    // answered), when it has one.
    char description[80] = {};
    // Asked for right after the failing call, before another call can replace the library's last
    // error.
    api_.PassThruGetLastError(description);
    if (description[0] != '\0') out_ << "    Reason: " << description << "\n";
    return false;
  }

  // Returns false in every case, so that a check can print its reason and end Steps in one return
  // statement.
  bool Failed(const std::string& why) {
    out_ << "    " << why << "\n";
    return false;
  }

  const J2534Api& api_;
  std::ostream& out_;
  const std::atomic<bool>& stop_;
  ProbeResult result_;
  PT_ULONG device_ = 0;
  PT_ULONG channel_ = 0;
  bool device_open_ = false;
  bool channel_open_ = false;
};

}  // namespace

const char* StatusName(PT_LONG status) {
  // The sign is tested before the cast, which would turn a negative status into a huge index.
  if (status >= 0 && static_cast<size_t>(status) < std::size(kStatusNames)) return kStatusNames[status];
  return "unknown status";
}

ProbeResult RunProbe(const J2534Api& api, std::ostream& out, const std::atomic<bool>& stop) {
  return Session(api, out, stop).Run();
}

}  // namespace tarvik::probe
