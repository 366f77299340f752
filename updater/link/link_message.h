// The link between the wizard and the Updater: the message codes, their
// names for the update log, the date value carried by codes 2 to 4, and the
// fixed wire form of one posted message (a window message number with its
// two parameters).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::link {

// The window message number of the link.
constexpr uint32_t kLinkMessage = 3124;
// A request to close the window (the system's close command).
constexpr uint32_t kCloseMessage = 0x0010;

enum LinkCode : int8_t {
  mNeedDownload = 0,
  mNeedUpdate = 1,
  mAlreadyUpdated = 2,
  mUpdateDone = 3,
  mGenSetupDone = 4,
  mErrorNotOnline = 5,
  mErrorDownloading = 6,
  mErrorUpdating = 7,
  mErrorGenSetup = 8,
  mShowed = 9,
  mAborted = 10,
  mClose = 11,
  mStartDownload = 12,
  mStartUpdate = 13,
  mAbort = 14,
};

// "mNeedDownload" ... "mAbort"; "UNKNOWN" for any other code.
std::string LinkCodeName(int code);

// One posted message: its number and two parameters.
struct PostedMessage {
  uint32_t message = 0;
  uint32_t wparam = 0;
  uint32_t lparam = 0;
};

constexpr size_t kWireSize = 16;
using WireMessage = std::array<unsigned char, kWireSize>;

// Four magic bytes, then the number and the parameters as little-endian
// 32-bit values.
WireMessage Encode(const PostedMessage& message);
// The message, or nothing for bytes that are not exactly one message of a
// known number.
std::optional<PostedMessage> Decode(const unsigned char* bytes, size_t size);

// The manifest date "ddmmyyhhnn" read as a decimal number; 0 for an empty
// or malformed text.
uint32_t DateValue(const std::string& ddmmyyhhnn);

struct DecodedDate {
  int year = 0;  // four digits: 2000 + the two-digit year
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};
// The date of a value, or nothing when its parts are no valid date and time.
std::optional<DecodedDate> DecodeDateValue(uint32_t value);

}  // namespace tarvik::link
