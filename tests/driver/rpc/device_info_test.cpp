// The information calls: versions, the VCI's error text, the identity texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/api/tarvik_32.h"
#include "tests/support/open_device_fixture.h"

namespace tarvik::testing {
namespace {

// Covers the calls that hand text back to the application. Versions and identity texts come from
// the Identity fields of the shared device state without a request, while the error text comes
// from an answer queued in the carriage. Each test therefore fills one of those two sources, makes
// the call and compares the caller's buffers. A closed device is treated differently by two of
// them: the version call still fills its buffers, the flash information call leaves them alone.
class DeviceInfoTest : public OpenDeviceTest {};

TEST_F(DeviceInfoTest, ReadVersionFillsTheBuffersOpenOrNot) {
  std::strcpy(TheDeviceState().Identity.FirmwareVersion, "FW 3.14");
  // The buffers start with other text, so a match below shows that the call wrote them.
  char firmware[80] = "x";
  char dll[80] = "x";
  char api[80] = "x";
  EXPECT_EQ(PassThruReadVersion(1, firmware, dll, api), STATUS_NOERROR);
  EXPECT_STREQ(firmware, "FW 3.14");
  EXPECT_STREQ(dll, "21.1.8");
  EXPECT_STREQ(api, "04.04");

  // The second call is wrong twice, closed and with DeviceID 77, and must report the closed
  // device.
  TheDeviceState().Opened = false;
  // Resetting this buffer makes its later comparison proof that the call writes it even while
  // returning an error.
  std::strcpy(dll, "x");
  EXPECT_EQ(PassThruReadVersion(77, firmware, dll, api), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_STREQ(firmware, "FW 3.14") << "the text of the last identification";
  EXPECT_STREQ(dll, "21.1.8");
  EXPECT_TRUE(carriage.requests.empty());
}

// The status in the answer becomes the return value and also decides the text: with STATUS_NOERROR
// the description is empty although the VCI sent "abc".
TEST_F(DeviceInfoTest, GetLastErrorText) {
  const std::string hundred(100, 'e');
  struct ErrorCase {
    std::string name;
    uint32_t status;
    std::string vci_text;
    std::string description;
  };
  // In the long row the prefix with its bracket takes 16 characters, so 63 of the 100 letters fit
  // before the cut at 79. The closing bracket is lost and the last of the 80 bytes holds the
  // terminator.
  const std::vector<ErrorCase> cases = {
      {"no fault", STATUS_NOERROR, "abc", ""},
      {"fault with text", ERR_FAILED, "abc", "Quillet Broken [abc]"},
      {"fault without text", ERR_FAILED, "", "Quillet Broken []"},
      {"long text cut to 79 characters", ERR_FAILED, hundred, ("Quillet Broken [" + hundred).substr(0, 79)},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is laid out as a 32-bit status, the text and a zero byte, so an empty text still
    // makes an answer of five bytes.
    Bytes answer = PayloadBuilder().U32(c.status);
    answer.insert(answer.end(), c.vci_text.begin(), c.vci_text.end());
    answer.push_back(0);
    carriage.answers = {answer};
    char description[80];
    // Leaves no zero byte in the buffer, so the string built from it below ends correctly only if
    // the call wrote a terminator itself.
    std::memset(description, 'z', sizeof description);
    EXPECT_EQ(PassThruGetLastError(description), static_cast<PT_LONG>(c.status));
    EXPECT_EQ(std::string(description), c.description);
  }
}

// When receiving fails there is no answer to take a text from, so the caller gets a status and
// keeps the old buffer contents.
TEST_F(DeviceInfoTest, GetLastErrorCarriageFailureLeavesTheBuffer) {
  carriage.receive_status = 0x71;
  char description[80] = "before";
  EXPECT_EQ(PassThruGetLastError(description), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_STREQ(description, "before");
}

TEST_F(DeviceInfoTest, FlashInfoCopiesTheIdentityTexts) {
  VciIdentity& identity = TheDeviceState().Identity;
  std::strcpy(identity.FirmwareVersion, "FW 3.14");
  std::strcpy(identity.SerialNumber, "SN000123");
  std::strcpy(identity.BoardPartNumber, "PN4821-02-0");
  std::strcpy(identity.DateTime, "2026-12-01 10:00");
  std::strcpy(identity.BtAddress, "00:11:22:33:44:55");
  // A field filled to its end without a terminator still yields 31 characters.
  std::memset(identity.Text5, 'q', sizeof identity.Text5);

  char serial[32], version[32], date[32], device[32], mac[32];
  // The module version is set but its output pointer is nullptr in the next call, which must skip
  // that output and still fill the other five.
  std::strcpy(identity.BtModuleVersion, "101");
  EXPECT_EQ(PassThruNSTDFlashInfo(serial, version, date, device, mac, nullptr), STATUS_NOERROR);
  EXPECT_STREQ(serial, "SN000123");
  EXPECT_STREQ(version, "FW 3.14");
  EXPECT_STREQ(date, "2026-12-01 10:00");
  EXPECT_STREQ(device, "PN4821-02-0");
  EXPECT_STREQ(mac, "00:11:22:33:44:55");

  // The module version is matched as a whole: "1010" begins with "101" yet gets the plain text. An
  // empty version gives an empty text, not the plain one.
  const std::pair<const char*, const char*> mac_versions[] = {
      {"101", "(iOS Ready 1.01)"}, {"100", "(iOS Ready)"}, {"1010", "(iOS Ready)"}, {"", ""}};
  for (const auto& [module_version, expected] : mac_versions) {
    SCOPED_TRACE(module_version);
    std::strcpy(identity.BtModuleVersion, module_version);
    // Without this start value the empty row would not show that the call clears the buffer.
    char mac_ver[32] = "x";
    // The other five outputs are NULL here, so each output is optional on its own.
    EXPECT_EQ(PassThruNSTDFlashInfo(nullptr, nullptr, nullptr, nullptr, nullptr, mac_ver), STATUS_NOERROR);
    EXPECT_STREQ(mac_ver, expected);
  }
  EXPECT_TRUE(carriage.requests.empty());
}

TEST_F(DeviceInfoTest, FlashInfoBeforeOpenIs1167AndWritesNothing) {
  TheDeviceState().Opened = false;
  char serial[32] = "untouched";
  EXPECT_EQ(PassThruNSTDFlashInfo(serial, nullptr, nullptr, nullptr, nullptr, nullptr), 1167);
  EXPECT_STREQ(serial, "untouched");
}

}  // namespace
}  // namespace tarvik::testing
