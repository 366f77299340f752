// The VCI test's work and row texts, calling the driver library's exports.
#include "wizard/core/vci_test.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "driver/api/tarvik_32.h"
#include "wizard/core/utilities.h"

namespace korvane {
namespace {

// Opens the device through the driver library, retrying until a deadline, reads its versions and
// flash data into a VciTestRecord, and turns that record into row texts. VciTestWork returns
// nothing: Opened, Cancelled and Success in the record tell how far it came. Time comes from a
// TestClock, of which this class is the real one, so a caller can put in its own. InfoRowTitles
// and InfoRowValues must keep the same order, since a title and its value share just their index.
class SystemClock final : public TestClock {
 public:
  uint32_t NowMs() override { return MillisecondClock(); }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Strips spaces only. InfoRowValues joins the Bluetooth address and remark with a space, which
// would be left over when either is empty.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The text of a record field, even if the library left it unterminated.
std::string FieldText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

TestClock& SystemTestClock() {
  static SystemClock clock;
  return clock;
}

// Cleared field by field because ModelText is a std::string, which a memset over the whole record
// would corrupt.
void VciTestRecord::Clear() {
  std::memset(DeviceName, 0, sizeof DeviceName);
  std::memset(SerialNumber, 0, sizeof SerialNumber);
  std::memset(SoftwareVersion, 0, sizeof SoftwareVersion);
  std::memset(DateTime, 0, sizeof DateTime);
  std::memset(HardwareCode, 0, sizeof HardwareCode);
  std::memset(BtAddress, 0, sizeof BtAddress);
  std::memset(BtRemark, 0, sizeof BtRemark);
  DeviceId = 0;
  std::memset(FirmwareVersion, 0, sizeof FirmwareVersion);
  std::memset(DllVersion, 0, sizeof DllVersion);
  std::memset(ApiVersion, 0, sizeof ApiVersion);
  ModelText.clear();
  Opened = false;
  Success = false;
  Cancelled = false;
}

std::string ModelText(const std::string& hardware_code) {
  if (hardware_code == "PN4830-01-0") return "DONGLE";
  if (hardware_code == "PN4821-02-1") return "RX-4410";
  // An unknown or empty hardware code also ends up here.
  return "RX-4411";
}

const std::vector<std::string>& InfoRowTitles() {
  static const std::vector<std::string> titles{"Device",      "Serial Number",    "Firmware Version",
                                               "DLL Version", "API Version",      "Hardware Version",
                                               "Bluetooth MAC Address"};
  return titles;
}

std::vector<std::string> InfoRowValues(const VciTestRecord& record) {
  const auto text = [](const char* field, std::size_t size) { return FieldText(field, size); };
  return {record.ModelText,
          text(record.SerialNumber, sizeof record.SerialNumber),
          text(record.SoftwareVersion, sizeof record.SoftwareVersion),
          text(record.DllVersion, sizeof record.DllVersion),
          text(record.ApiVersion, sizeof record.ApiVersion),
          text(record.HardwareCode, sizeof record.HardwareCode),
          Trimmed(text(record.BtAddress, sizeof record.BtAddress) + " " +
                  text(record.BtRemark, sizeof record.BtRemark))};
}

void VciTestWork(VciTestRecord& record, TestClock& clock, const VciTestTiming& timing,
                 const std::function<bool()>& cancel_requested,
                 const std::function<void(const std::string&)>& after_failed_open) {
  record.Clear();
  const uint32_t deadline = clock.NowMs() + timing.deadline_ms;
  // A failed open hands back no identifier, yet may leave the link to the
  // port up: closing the library's one device (1) takes it down.
  PT_ULONG device_id = 1;
  for (;;) {
    const PT_LONG opened = PassThruOpen(record.DeviceName, &device_id);
    record.DeviceId = static_cast<uint32_t>(device_id);
    // Asked before the result is looked at, so a cancel during a slow open wins even if that open
    // succeeded; Opened then stays false.
    if (cancel_requested && cancel_requested()) {
      record.Cancelled = true;
      PassThruClose(device_id);
      return;
    }
    if (opened == STATUS_NOERROR) {
      record.Opened = true;
      break;
    }
    if (after_failed_open) {
      // The library keeps the reason of an open that failed on its side.
      char reason[VciTestRecord::kVersionText] = {};
      // On failure the buffer is emptied, so the callback gets an empty reason and no leftover
      // text.
      if (PassThruGetLastError(reason) != STATUS_NOERROR) reason[0] = '\0';
      after_failed_open(FieldText(reason, sizeof reason));
    }
    clock.SleepMs(timing.retry_ms);
    // The signed difference stays right when the 32-bit clock wraps: with the deadline at 100 and
    // the clock at 4294967196 it is 200, so 200 ms are left, where a plain comparison would give
    // up at once. The check follows the open, so at least one attempt is made even with a zero
    // deadline.
    if (static_cast<int32_t>(deadline - clock.NowMs()) <= 0) {
      PassThruClose(device_id);
      return;
    }
  }
  // From here on a failure leaves Opened true and Success false, by which RunVciTest knows not to
  // show a reason found for an earlier failed open.
  if (PassThruReadVersion(device_id, record.FirmwareVersion, record.DllVersion, record.ApiVersion) !=
      STATUS_NOERROR) {
    PassThruClose(device_id);
    return;
  }
  if (PassThruNSTDFlashInfo(record.SerialNumber, record.SoftwareVersion, record.DateTime, record.HardwareCode,
                            record.BtAddress, record.BtRemark) != STATUS_NOERROR) {
    PassThruClose(device_id);
    return;
  }
  PassThruClose(device_id);
  record.ModelText = ModelText(FieldText(record.HardwareCode, sizeof record.HardwareCode));
  // Set last, so each earlier return leaves it false as Clear put it.
  record.Success = true;
}

}  // namespace korvane
