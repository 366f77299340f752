// VciIdentity: the VCI's identity texts as read at open, 226 bytes: seven
// zero-terminated texts of at most 31 characters in 32-byte fields, then a
// 16-bit board type code. The layout is fixed; callers copy fields as is.
#pragma once

#include <cstdint>

namespace tarvik {

struct VciIdentity {
  char FirmwareVersion[32];
  char SerialNumber[32];
  char BoardPartNumber[32];
  char DateTime[32];
  char BtAddress[32];
  char Text5[32];
  char BtModuleVersion[32];
  uint16_t BoardTypeCode;
};

static_assert(sizeof(VciIdentity) == 226, "the identity record is 226 bytes");

}  // namespace tarvik
