// Names, the date value and the wire form of the link messages.
#include "updater/link/link_message.h"

namespace tarvik::link {
namespace {

// Packs a posted message into 16 bytes and unpacks it again, and converts the manifest date to and
// from a single number. Encode and Decode share the magic bytes and the Put and Get helpers, so a
// change to the layout must be made on both sides. DateValue checks only length and digits;
// DecodeDateValue is where the calendar is checked.
constexpr unsigned char kMagic[4] = {'K', 'L', 'N', 'K'};

// Shifting instead of copying memory keeps the byte order the same on every host: 3124 (0x0C34)
// becomes 34 0C 00 00.
void Put(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t Get(const unsigned char* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::string LinkCodeName(int code) {
  static const char* const kNames[] = {"mNeedDownload", "mNeedUpdate",    "mAlreadyUpdated",   "mUpdateDone",
                                       "mGenSetupDone", "mErrorNotOnline", "mErrorDownloading", "mErrorUpdating",
                                       "mErrorGenSetup", "mShowed",        "mAborted",          "mClose",
                                       "mStartDownload", "mStartUpdate",   "mAbort"};
  // The table is indexed by code, so its order must match LinkCode, and a code added after mAbort
  // needs both a new name and a new bound here.
  if (code < 0 || code > mAbort) return "UNKNOWN";
  return kNames[code];
}

WireMessage Encode(const PostedMessage& message) {
  WireMessage wire{};
  for (int i = 0; i < 4; ++i) wire[i] = kMagic[i];
  Put(&wire[4], message.message);
  Put(&wire[8], message.wparam);
  Put(&wire[12], message.lparam);
  return wire;
}

std::optional<PostedMessage> Decode(const unsigned char* bytes, size_t size) {
  // This check comes first because the reads below reach up to byte 15.
  if (size != kWireSize) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] != kMagic[i]) return std::nullopt;
  }
  PostedMessage message{Get(bytes + 4), Get(bytes + 8), Get(bytes + 12)};
  if (message.message != kLinkMessage && message.message != kCloseMessage) return std::nullopt;
  return message;
}

uint32_t DateValue(const std::string& ddmmyyhhnn) {
  if (ddmmyyhhnn.size() != 10) return 0;
  uint32_t value = 0;
  for (char c : ddmmyyhhnn) {
    if (c < '0' || c > '9') return 0;
    // With a day of at most 31 the result stays below 2^32, the largest being 3112312359.
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// Peels the digit pairs off by division. The text "0503241730" arrives as 503241730 and gives day
// 5, month 3, year 2024, 17:30; the lost leading zero does no harm. The value 0 fails on its
// month.
std::optional<DecodedDate> DecodeDateValue(uint32_t value) {
  DecodedDate date;
  date.day = static_cast<int>(value / 100000000u);
  date.month = static_cast<int>(value % 100000000u / 1000000u);
  date.year = 2000 + static_cast<int>(value % 1000000u / 10000u);
  date.hour = static_cast<int>(value % 10000u / 100u);
  date.minute = static_cast<int>(value % 100u);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (date.month < 1 || date.month > 12 || date.day < 1) return std::nullopt;
  const int days = kDays[date.month - 1] + (date.month == 2 && LeapYear(date.year) ? 1 : 0);
  if (date.day > days || date.hour > 23 || date.minute > 59) return std::nullopt;
  return date;
}

}  // namespace tarvik::link
