/*
 * Turns J2534 numbers into the names the trace prints. ValueName and BitName pick a table through
 * TableOf and hand it to Lookup, which tries the listed names, then the ranges, then the table's
 * fallback; DescribeValue puts the decimal number in front. Names in question marks stand for
 * values that are not listed. The tables are constant and the returned pointers refer to string
 * literals, so callers never free them and need no lock.
 */
#include "driver/api/j2534_names.h"

#include <charconv>
#include <cwchar>
#include <span>

namespace tarvik {
namespace {

struct Named {
  uint32_t value;
  const wchar_t* name;
};

// An inclusive range of unlisted values and the class name they print as.
struct Range {
  uint32_t low;
  uint32_t high;
  const wchar_t* name;
};

// Holds views only, so the arrays behind the spans must live as long as the table; the constexpr
// arrays below last for the whole program.
struct Table {
  std::span<const Named> names;
  std::span<const Range> ranges;  // first match wins
  const wchar_t* otherwise;
};

constexpr Named kStatusNames[] = {
    {0, L"STATUS_NOERROR"},         {1, L"ERR_NOT_SUPPORTED"},
    {2, L"ERR_INVALID_CHANNEL_ID"}, {3, L"ERR_INVALID_PROTOCOL_ID"},
    {4, L"ERR_NULL_PARAMETER"},     {5, L"ERR_INVALID_IOCTL_VALUE"},
    {6, L"ERR_INVALID_FLAGS"},      {7, L"ERR_FAILED"},
    {8, L"ERR_DEVICE_NOT_CONNECTED"}, {9, L"ERR_TIMEOUT"},
    {10, L"ERR_INVALID_MSG"},       {11, L"ERR_INVALID_TIME_INTERVAL"},
    {12, L"ERR_EXCEEDED_LIMIT"},    {13, L"ERR_INVALID_MSG_ID"},
    {14, L"ERR_DEVICE_IN_USE"},     {15, L"ERR_INVALID_IOCTL_ID"},
    {16, L"ERR_BUFFER_EMPTY"},      {17, L"ERR_BUFFER_FULL"},
    {18, L"ERR_BUFFER_OVERFLOW"},   {19, L"ERR_PIN_INVALID"},
    {20, L"ERR_CHANNEL_IN_USE"},    {21, L"ERR_MSG_PROTOCOL_ID"},
    {22, L"ERR_INVALID_FILTER_ID"}, {23, L"ERR_NO_FLOW_CONTROL"},
    {24, L"ERR_NOT_UNIQUE"},        {25, L"ERR_INVALID_BAUDRATE"},
    {26, L"ERR_INVALID_DEVICE_ID"},
};
// With the names 0 to 26 these two ranges cover every 32-bit value, so the status table never
// reaches its fallback. A status of -1 arrives as 0xFFFFFFFF and prints as "?J2534-2?".
constexpr Range kStatusRanges[] = {{0x10000, 0xFFFFFFFF, L"?J2534-2?"}, {27, 0xFFFF, L"?J2534-1?"}};

constexpr Named kProtocolNames[] = {
    {1, L"J1850VPW"},         {2, L"J1850PWM"},          {3, L"ISO9141"},        {4, L"ISO14230"},
    {5, L"CAN"},              {6, L"ISO15765"},          {7, L"SCI_A_ENGINE"},   {8, L"SCI_A_TRANS"},
    {9, L"SCI_B_ENGINE"},     {10, L"SCI_B_TRANS"},      {0x8000, L"J1850VPW_PS"}, {0x8001, L"J1850PWM_PS"},
    {0x8002, L"ISO9141_PS"},  {0x8003, L"ISO14230_PS"},  {0x8006, L"J2610_PS"},  {0x8007, L"SW_ISO15765_PS"},
    {0x8008, L"SW_CAN_PS"},   {0x8009, L"GM_UART_PS"},
};
// Start right after the last plain name, 10, so only 0 is left for "?protocol?". 0x8004 and 0x8005
// have no name above and print as "?J2534-2?".
constexpr Range kProtocolRanges[] = {
    {0x10000, 0xFFFFFFFF, L"?vendor?"}, {0x8000, 0xFFFF, L"?J2534-2?"}, {11, 0x7FFF, L"?SAE?"}};

constexpr Named kIoctlNames[] = {
    {1, L"GET_CONFIG"},
    {2, L"SET_CONFIG"},
    {3, L"READ_VBATT"},
    {4, L"FIVE_BAUD_INIT"},
    {5, L"FAST_INIT"},
    {7, L"CLEAR_TX_BUFFER"},
    {8, L"CLEAR_RX_BUFFER"},
    {9, L"CLEAR_PERIODIC_MSGS"},
    {10, L"CLEAR_MSG_FILTERS"},
    {11, L"CLEAR_FUNCT_MSG_LOOKUP_TABLE"},
    {12, L"ADD_TO_FUNCT_MSG_LOOKUP_TABLE"},
    {13, L"DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE"},
    {14, L"READ_PROG_VOLTAGE"},
    {0x8000, L"SW_CAN_HS"},
    {0x8001, L"SW_CAN_NS"},
    {0x8002, L"SET_POLL_RESPONSE"},
    {0x8003, L"BECOME_MASTER"},
};
// The first number of the last range must follow the highest plain name, 14. The gap at 6 lies
// below it, so 6 prints as "?ioctl?", as 0 does.
constexpr Range kIoctlRanges[] = {
    {0x10000, 0xFFFFFFFF, L"?vendor?"}, {0x8000, 0xFFFF, L"?J2534-2?"}, {15, 0x7FFF, L"?SAE?"}};

constexpr Named kParameterNames[] = {
    {1, L"DATA_RATE"},
    {3, L"LOOPBACK"},
    {4, L"NODE_ADDRESS"},
    {5, L"NETWORK_LINE"},
    {6, L"P1_MIN"},
    {7, L"P1_MAX"},
    {8, L"P2_MIN"},
    {9, L"P2_MAX"},
    {10, L"P3_MIN"},
    {11, L"P3_MAX"},
    {12, L"P4_MIN"},
    {13, L"P4_MAX"},
    {14, L"W1"},
    {15, L"W2"},
    {16, L"W3"},
    {17, L"W4"},
    {18, L"W5"},
    {19, L"TIDLE"},
    {20, L"TINIL"},
    {21, L"TWUP"},
    {22, L"PARITY"},
    {23, L"BIT_SAMPLE_POINT"},
    {24, L"SYNC_JUMP_WIDTH"},
    {25, L"W0"},
    {26, L"T1_MAX"},
    {27, L"T2_MAX"},
    {28, L"T4_MAX"},
    {29, L"T5_MAX"},
    {30, L"ISO15765_BS"},
    {31, L"ISO15765_STMIN"},
    {32, L"DATA_BITS"},
    {33, L"FIVE_BAUD_MOD"},
    {34, L"BS_TX"},
    {35, L"STMIN_TX"},
    {36, L"T3_MAX"},
    {37, L"ISO15765_WFT_MAX"},
    {0x8000, L"CAN_MIXED_FORMAT"},
    {0x8001, L"J1962_PINS"},
    {0x8010, L"SW_CAN_HS_DATA_RATE"},
    {0x8011, L"SW_CAN_SPEEDCHANGE_ENABLE"},
    {0x8012, L"SW_CAN_RES_SWITCH"},
    {0x8020, L"ACTIVE_CHANNELS"},
    {0x8021, L"SAMPLE_RATE"},
    {0x8022, L"SAMPLES_PER_READING"},
    {0x8023, L"READINGS_PER_MSG"},
    {0x8024, L"AVERAGING_METHOD"},
    {0x8025, L"SAMPLE_RESOLUTION"},
    {0x8026, L"INPUT_RANGE_LOW"},
    {0x8027, L"INPUT_RANGE_HIGH"},
};
// 0 and 2 are neither listed nor in a range and print as "?param?"; 38 is the first value to print
// as "?SAE?".
constexpr Range kParameterRanges[] = {
    {0x10000, 0xFFFFFFFF, L"?vendor?"}, {0x8000, 0xFFFF, L"?J2534-2?"}, {38, 0x7FFF, L"?SAE?"}};

constexpr Named kFilterTypeNames[] = {{1, L"PASS_FILTER"}, {2, L"BLOCK_FILTER"}, {3, L"FLOW_CONTROL_FILTER"}};
constexpr Range kFilterTypeRanges[] = {
    {0x10000, 0xFFFFFFFF, L"?vendor?"}, {0x8000, 0xFFFF, L"?J2534-2?"}, {4, 0x7FFF, L"?SAE?"}};

constexpr Named kConnectFlagNames[] = {
    {0x100, L"CAN_29BIT_ID"}, {0x200, L"ISO9141_NO_CHECKSUM"}, {0x800, L"CAN_ID_BOTH"}, {0x1000, L"ISO9141_K_LINE_ONLY"}};
// The bounds in the flag tables are single bits, and the ranges are meant for one bit at a time.
// Here the bits 0x01 to 0x80 and 0x400 match nothing and print as "?cflag?".
constexpr Range kConnectFlagRanges[] = {
    {0x01000000, 0x80000000, L"?vendor?"}, {0x10000, 0x800000, L"?J2534-2?"}, {0x2000, 0x8000, L"?SAE?"}};

constexpr Named kRxStatusNames[] = {
    {0x01, L"TX_MSG_TYPE"},   {0x02, L"START_OF_MESSAGE"},       {0x04, L"RX_BREAK"},
    {0x08, L"TX_INDICATION"}, {0x10, L"ISO15765_PADDING_ERROR"}, {0x80, L"ISO15765_ADDR_TYPE"},
    {0x100, L"CAN_29BIT_ID"},
};
// The third range starts at 0x100 although that bit has a name; names are searched first, so it
// still prints as CAN_29BIT_ID. Each of the 32 bits finds a name or a range, which leaves the
// fallback for 0.
constexpr Range kRxStatusRanges[] = {{0x01000000, 0x80000000, L"?vendor?"},
                                     {0x10000, 0x800000, L"?J2534-2?"},
                                     {0x100, 0x8000, L"?SAE?"},
                                     {0x20, 0x40, L"?SAE?"}};

constexpr Named kTxFlagNames[] = {
    {0x40, L"ISO15765_FRAME_PAD"}, {0x80, L"ISO15765_ADDR_TYPE"}, {0x100, L"CAN_29BIT_ID"},
    {0x200, L"WAIT_P3_MIN_ONLY"},  {0x400000, L"SCI_MODE"},       {0x800000, L"SCI_TX_VOLTAGE"},
};
// The second range ends at 0x200000 because the next two bits, 0x400000 and 0x800000, are both
// named. Names and ranges together cover all 32 bits.
constexpr Range kTxFlagRanges[] = {{0x01000000, 0x80000000, L"?vendor?"},
                                   {0x10000, 0x200000, L"?J2534-2?"},
                                   {0x400, 0x8000, L"?SAE?"},
                                   {1, 0x20, L"?SAE?"}};

// The enumerator's value is the row index and is not checked, so the rows must stand in the order
// of NameTable and a new enumerator needs its row at the same position.
const Table& TableOf(NameTable table) {
  static const Table kTables[] = {
      {kStatusNames, kStatusRanges, L"?J2534-1?"},
      {kProtocolNames, kProtocolRanges, L"?protocol?"},
      {kIoctlNames, kIoctlRanges, L"?ioctl?"},
      {kParameterNames, kParameterRanges, L"?param?"},
      {kFilterTypeNames, kFilterTypeRanges, L"?filter?"},
  };
  return kTables[static_cast<int>(table)];
}

// Same rule for BitTable. As the two enums are separate types, a flag table cannot be passed to
// ValueName by mistake.
const Table& TableOf(BitTable table) {
  static const Table kTables[] = {
      {kConnectFlagNames, kConnectFlagRanges, L"?cflag?"},
      {kRxStatusNames, kRxStatusRanges, L"?rxstatus?"},
      {kTxFlagNames, kTxFlagRanges, L"?txflag?"},
  };
  return kTables[static_cast<int>(table)];
}

// The order of the two loops matters, since ranges may contain listed values. Among the protocols
// 0x8001 lies in the "?J2534-2?" range but is found by name first, 0x8004 gets the range's name,
// and 0 gets "?protocol?". The result is never NULL, so it can go straight to a %s.
const wchar_t* Lookup(uint32_t value, const Table& table) {
  for (const Named& entry : table.names) {
    if (entry.value == value) return entry.name;
  }
  for (const Range& range : table.ranges) {
    if (value >= range.low && value <= range.high) return range.name;
  }
  return table.otherwise;
}

}  // namespace

const wchar_t* ValueName(uint32_t value, NameTable table) { return Lookup(value, TableOf(table)); }

std::wstring DescribeValue(uint32_t value, NameTable table) {
  // Built in one allocation: the digits, the colon, the name.
  char digits[10];
  // Ten characters just hold the largest value, 4294967295. to_chars adds no terminator, so `end`
  // alone marks where the digits stop.
  char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const wchar_t* name = ValueName(value, table);
  std::wstring text;
  text.reserve(static_cast<size_t>(end - digits) + 1 + std::wcslen(name));
  // Widens each char to wchar_t, which is enough for plain digits. Status 9 becomes
  // "9:ERR_TIMEOUT", 1 + 1 + 11 = 13 characters, just what was reserved.
  text.append(digits, end);
  text.push_back(L':');
  text += name;
  return text;
}

// Pass one bit, not a whole flag word: an RxStatus of 0x180 would fall into the range from 0x100
// and print as "?SAE?", though 0x80 and 0x100 both have names.
const wchar_t* BitName(uint32_t bit, BitTable table) { return Lookup(bit, TableOf(table)); }

}  // namespace tarvik
