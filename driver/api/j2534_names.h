// J2534 numbers as the trace prints them: the value in decimal, a colon and
// its standard name, or a bracketed class name for values no table lists.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

enum class NameTable { kStatus, kProtocol, kIoctl, kParameter, kFilterType };

// Flag words are looked up one set bit at a time.
enum class BitTable { kConnectFlags, kRxStatus, kTxFlags };

// For example "6:ISO15765" or "32772:?J2534-2?".
std::wstring DescribeValue(uint32_t value, NameTable table);

// The part of DescribeValue after the colon, for example "ISO15765": lines
// traced on every call print the value and the name themselves.
const wchar_t* ValueName(uint32_t value, NameTable table);

// The name of one bit value (a single set bit), for example "CAN_29BIT_ID".
const wchar_t* BitName(uint32_t bit, BitTable table);

}  // namespace tarvik
