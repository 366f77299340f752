// Identification of the VCI and board classification.

#include "driver/link/vci_identify.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "driver/link/device_commands.h"

namespace tarvik {
namespace {

constexpr int kIdentifySends = 2;
constexpr int kReadyCheckSends = 2;
constexpr size_t kTextMax = 31;
// Six pairs of characters and five colons: 6 * 2 + 5 = 17.
constexpr size_t kAddressLength = 17;
constexpr size_t kModuleVersionLength = 4;

// The field is cleared before the copy, so a text cut at 31 characters still ends in a zero byte.
// For the same reason `text` must not point into `field`.
void SetText(char (&field)[32], std::string_view text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), kTextMax));
}

bool StartsWith(const char (&field)[32], std::string_view prefix) {
  return std::string_view(field, ::strnlen(field, sizeof field)).starts_with(prefix);
}

void ClassifyBoard(VciIdentity& record) {
  if (StartsWith(record.BoardPartNumber, "PN4821-03")) {
    record.BoardTypeCode = kBoardWithoutBluetooth;
    SetText(record.BtAddress, "");
  } else if (StartsWith(record.BoardPartNumber, "PN4821-02")) {
    record.BoardTypeCode = kBoardWithBluetooth;
    // A Bluetooth board that reports no address is built without the module.
    if (!SplitBtAddress(record.BtAddress, record.BtModuleVersion)) {
      SetText(record.BoardPartNumber, "PN4821-03-1");
      record.BoardTypeCode = kBoardWithoutBluetooth;
    }
  } else if (StartsWith(record.BoardPartNumber, "PN4830-01-0")) {
    // Drops whatever followed the prefix. The type code is not set here, so it stays at the
    // kBoardUnclassified that ParseIdentification stored.
    SetText(record.BoardPartNumber, "PN4830-01-0");
  } else {
    SplitBtAddress(record.BtAddress, record.BtModuleVersion);
    SetText(record.BoardPartNumber, "PN4821-02-0");
    record.BoardTypeCode = kBoardWithBluetooth;
  }
}

bool IsReady(Link& link, int sends) {
  uint32_t state = 0;
  // `state` starts at 0, the ready value, so the status has to be checked too: a failed query that
  // left it untouched would otherwise pass as ready.
  return QueryVciState(link, state, nullptr, sends) == LINK_OK && state == 0;
}

}  // namespace

bool SplitBtAddress(char (&address)[32], char (&version)[32]) {
  std::memset(version, 0, sizeof version);
  // Looks at positions 2, 5, 8, 11 and 14.
  for (size_t colon = 2; colon < kAddressLength; colon += 3) {
    if (address[colon] != ':') {
      std::memset(address, 0, sizeof address);
      return false;
    }
  }
  if (address[kAddressLength] == 'V') {
    // Has to come before the tail is cleared below: "00:11:22:33:44:55V1234" gives the version
    // "1234" and leaves the first 17 characters as the address.
    std::memcpy(version, address + kAddressLength + 1, kModuleVersionLength);
  }
  std::memset(address + kAddressLength, 0, sizeof address - kAddressLength);
  return true;
}

void ParseIdentification(const uint8_t* data, size_t length, VciIdentity& record) {
  std::memset(&record, 0, offsetof(VciIdentity, BoardTypeCode));
  record.BoardTypeCode = kBoardUnclassified;
  char* const fields[] = {record.FirmwareVersion, record.SerialNumber, record.BoardPartNumber,
                          record.BtAddress,       record.Text5,        record.DateTime};
  size_t at = 0;
  // For the 7 bytes "1.2\nSN7" the first text takes 3 bytes and moves `at` to 4, the second takes
  // 3 and moves it to 8, which ends the loop; the remaining fields stay empty. Two newlines in a
  // row give an empty text and still use up a field.
  for (char* field : fields) {
    if (at >= length) break;
    size_t n = 0;
    while (at + n < length && n < kTextMax && data[at + n] != '\n') ++n;
    std::memcpy(field, data + at, n);
    at += n + 1;  // the byte after a text separates it from the next
  }
  ClassifyBoard(record);
}

uint8_t ReadIdentification(Link& link, VciIdentity& record) {
  std::memset(&record, 0, offsetof(VciIdentity, BoardTypeCode));
  record.BoardTypeCode = kBoardUnclassified;
  const LinkAnswer answer = link.Command(CMD_IDENTIFY, nullptr, 0, kIdentifySends);
  if (answer.status != LINK_OK) return answer.status;
  if (answer.length == 0) return LINK_SHORT_ANSWER;
  // The answer points into the link's own buffer, so its texts are copied out before another
  // command is sent.
  ParseIdentification(answer.data, answer.length, record);
  return LINK_OK;
}

uint8_t IdentifyVci(Link& link, VciIdentity* record) {
  if (record != nullptr) std::memset(record, 0, sizeof *record);
  PingVci(link);
  if (!IsReady(link, 1)) {
    ResetVci(link);
    PingVci(link);
    // The state and the statuses of these restart steps decide nothing; the identification and the
    // second ready check below do.
    uint32_t ignored_state = 0;
    QueryVciState(link, ignored_state, nullptr, 1);
    if (PingVci(link) != LINK_OK) PingVci(link);
  }
  // Read into a local record, so the caller's stays all zero unless the last ready check passes as
  // well.
  VciIdentity read{};
  if (ReadIdentification(link, read) != LINK_OK) return LINK_NO_ANSWER;
  if (!IsReady(link, kReadyCheckSends)) return LINK_NO_ANSWER;
  if (record != nullptr) *record = read;
  return LINK_OK;
}

}  // namespace tarvik
