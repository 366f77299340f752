/*
 * Turns J2534 arguments into trace lines. DumpMsgArray and DumpOneMsg check their pointers and
 * pass each message to DumpMessage, which prints a summary line, then the set flag bits through
 * DumpBits, then the bytes in hexadecimal. DumpSbyteArray and DumpConfigList test the outer
 * pointer first and then the one inside the structure. Lines of varying length are built in memory
 * and go out in a single TracePrint call, the others as a format with arguments.
 */
#include "driver/api/message_dump.h"

#include <cwchar>
#include <string>

#include "driver/api/trace_args.h"
#include "driver/api/trace_printer.h"

namespace tarvik {
namespace {

constexpr wchar_t kDataLineStart[] = L"  \\__";

// The high nibble goes first, so 0x3E is appended as "3e" and 0x05 keeps its leading zero.
void AppendHex(std::wstring& line, uint8_t byte) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  line.push_back(kDigits[byte >> 4]);
  line.push_back(kDigits[byte & 0x0F]);
}

// Lines built whole in memory are handed over as the format itself; they
// hold names and hexadecimal digits only, never a percent sign.
void PrintLine(const std::wstring& line) { TracePrint(line.c_str()); }

void DumpMessage(const wchar_t* label, long index, const PASSTHRU_MSG& message, MessageForm form) {
  // The protocol as DescribeValue gives it, printed as its value and name.
  const auto protocol = static_cast<uint32_t>(message.ProtocolID);
  const wchar_t* protocol_name = ValueName(protocol, NameTable::kProtocol);
  const auto data_size = static_cast<uint32_t>(message.DataSize);
  const auto extra_index = static_cast<uint32_t>(message.ExtraDataIndex);
  if (form == MessageForm::kSent) {
    TracePrint(L"  %s[%2ld] %lu:%s. %lu bytes. TxF=0x%08lx\n", label, index, UnsignedArg(protocol), protocol_name,
               UnsignedArg(data_size), UnsignedArg(message.TxFlags));
    DumpBits(L"  TxFlags:", static_cast<uint32_t>(message.TxFlags), BitTable::kTxFlags);
  } else {
    // Timestamp counts microseconds: 2500000 prints as 2.500000s.
    const float seconds = static_cast<float>(static_cast<uint32_t>(message.Timestamp)) / 1000000.0f;
    TracePrint(L"  %s[%2ld] %fs. %lu:%s. Actual data %lu of %lu bytes. TxF=0x%08lx RxS=0x%08lx\n", label, index,
               static_cast<double>(seconds), UnsignedArg(protocol), protocol_name, UnsignedArg(extra_index),
               UnsignedArg(data_size), UnsignedArg(message.TxFlags), UnsignedArg(message.RxStatus));
    DumpBits(L"  RxStatus:", static_cast<uint32_t>(message.RxStatus), BitTable::kRxStatus);
  }
  // Without this return an empty message would still print the bare start of a data line.
  if (data_size == 0) return;
  // Each thread builds its lines in one buffer it keeps.
  thread_local std::wstring line;
  line.assign(kDataLineStart);
  // DataSize comes from the message and may exceed the array. The summary line shows it as given,
  // but the dump stops at the end of Data.
  for (uint32_t j = 0; j < data_size && j < PASSTHRU_MSG_DATA_SIZE; ++j) {
    // Bytes from ExtraDataIndex on are bracketed. With DataSize 6 and ExtraDataIndex 4, bytes 0 to
    // 3 print plain and bytes 4 and 5 as "[aa] [bb]"; when both numbers are equal, nothing is
    // bracketed.
    const bool extra = form == MessageForm::kReceived && j >= extra_index;
    line += extra ? L" [" : L" ";
    AppendHex(line, message.Data[j]);
    if (extra) line.push_back(L']');
  }
  line.push_back(L'\n');
  PrintLine(line);
}

}  // namespace

// The title becomes part of the format that PrintLine hands over, so it must not contain a percent
// sign.
void DumpBits(const wchar_t* title, uint32_t value, BitTable table) {
  if (value == 0) return;
  thread_local std::wstring line;
  line.assign(title);
  for (unsigned bit = 0; bit < 32; ++bit) {
    const uint32_t bit_value = uint32_t{1} << bit;
    if ((value & bit_value) == 0) continue;
    line += L' ';
    // Bit numbers reach 31, so two digits are enough: bit 8 gives "8", bit 29 gives "2" and then
    // "9".
    if (bit >= 10) line.push_back(static_cast<wchar_t>(L'0' + bit / 10));
    line.push_back(static_cast<wchar_t>(L'0' + bit % 10));
    line += L':';
    line += BitName(bit_value, table);
  }
  line.push_back(L'\n');
  PrintLine(line);
}

void DumpMsgArray(const wchar_t* label, const PASSTHRU_MSG* messages, const PT_ULONG* count, MessageForm form) {
  if (messages == nullptr) {
    TracePrint(L"  %s is NULL\n", label);
    return;
  }
  if (count == nullptr) {
    TracePrint(L"  numMsgs is NULL\n");
    return;
  }
  const auto n = static_cast<uint32_t>(*count);
  // A count of 0 prints nothing. Otherwise `messages` must hold at least that many elements, as
  // the count is the only limit here.
  for (uint32_t i = 0; i < n; ++i) DumpMessage(label, static_cast<long>(i), messages[i], form);
}

void DumpOneMsg(const wchar_t* label, const PASSTHRU_MSG* message, MessageForm form) {
  if (message == nullptr) {
    TracePrint(L"  %s is NULL\n", label);
    return;
  }
  DumpMessage(label, 0, *message, form);
}

void DumpSbyteArray(const wchar_t* label, const SBYTE_ARRAY* array) {
  if (array == nullptr) {
    TracePrint(L"  %s is NULL\n", label);
    return;
  }
  const auto size = static_cast<uint32_t>(array->NumOfBytes);
  // Printed before BytePtr is tested, so the trace shows the claimed size even when the pointer is
  // NULL.
  TracePrint(L"  %s: %lu bytes at 0x%08jX\n", label, UnsignedArg(size), AddressArg(array->BytePtr));
  if (array->BytePtr == nullptr) {
    TracePrint(L"  %s->BytePtr is NULL\n", label);
    return;
  }
  if (size == 0) return;
  std::wstring line = kDataLineStart;
  // NumOfBytes is the only bound, so BytePtr must point to at least that many readable bytes.
  for (uint32_t j = 0; j < size; ++j) {
    line.push_back(L' ');
    AppendHex(line, array->BytePtr[j]);
  }
  line.push_back(L'\n');
  PrintLine(line);
}

void DumpConfigList(const SCONFIG_LIST* list) {
  if (list == nullptr) {
    TracePrint(L"  pList is NULL\n");
    return;
  }
  TracePrint(L"  %ld parameter(s) at 0x%08X:\n", SignedArg(list->NumOfParams), 0u);
  if (list->ConfigPtr == nullptr) {
    TracePrint(L"  pList->ConfigPtr is NULL\n");
    return;
  }
  const auto n = static_cast<uint32_t>(list->NumOfParams);
  for (uint32_t i = 0; i < n; ++i) {
    const SCONFIG& entry = list->ConfigPtr[i];
    // Kept in a local because the format takes a bare pointer into it. An entry prints as value,
    // colon, name and setting, for example "1:DATA_RATE = 500000".
    const std::wstring name = DescribeValue(static_cast<uint32_t>(entry.Parameter), NameTable::kParameter);
    TracePrint(L"    %s = %ld\n", name.c_str(), SignedArg(entry.Value));
  }
}

}  // namespace tarvik
