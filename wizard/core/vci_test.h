// The VCI test's worker side: the record it fills from the driver library,
// the model table, the seven information rows, and the work itself (open
// with a retry once a second until a deadline, read the versions and the
// flash information, close). The clock is injected so that tests need not
// wait through the one-minute deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

// Time as the VCI test sees it: a wrapping millisecond count and a sleep.
class TestClock {
 public:
  virtual ~TestClock() = default;
  virtual uint32_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

// MillisecondClock and a real sleep.
TestClock& SystemTestClock();

struct VciTestRecord {
  // The flash information texts are at most 31 characters; the J2534
  // version texts may take up to 80 bytes with their terminator.
  static constexpr std::size_t kFlashText = 32;
  static constexpr std::size_t kVersionText = 80;

  char DeviceName[kFlashText];
  char SerialNumber[kFlashText];
  char SoftwareVersion[kFlashText];
  char DateTime[kFlashText];
  char HardwareCode[kFlashText];
  char BtAddress[kFlashText];
  char BtRemark[kFlashText];
  uint32_t DeviceId;
  char FirmwareVersion[kVersionText];
  char DllVersion[kVersionText];
  char ApiVersion[kVersionText];
  std::string ModelText;
  bool Opened;  // an open succeeded: a failure came from a later step
  bool Success;
  bool Cancelled;

  void Clear();
};

struct VciTestTiming {
  uint32_t deadline_ms = 60000;
  uint32_t retry_ms = 1000;
};

// The model shown for a hardware code: "PN4830-01-0" is "DONGLE",
// "PN4821-02-1" "RX-4410", anything else "RX-4411".
std::string ModelText(const std::string& hardware_code);

// The English titles of the seven rows, top to bottom.
const std::vector<std::string>& InfoRowTitles();
// The seven values of a successful test, top to bottom; row 7 is the
// Bluetooth address, a blank and the remark, trimmed.
std::vector<std::string> InfoRowValues(const VciTestRecord& record);

// The test: clears the record, then opens the VCI through the library,
// retrying every `retry_ms` until `deadline_ms` has passed; after each open
// `cancel_requested` is asked, and a yes ends the test as cancelled. On an
// open device it reads the versions and the flash information and closes;
// Success is set only when every call succeeded. PassThruClose is called
// on every path. `after_failed_open`, when set, is called after each open
// that failed with what PassThruGetLastError says of it (to find out why
// while the test goes on).
void VciTestWork(VciTestRecord& record, TestClock& clock, const VciTestTiming& timing,
                 const std::function<bool()>& cancel_requested,
                 const std::function<void(const std::string& library_reason)>& after_failed_open = {});

}  // namespace korvane
