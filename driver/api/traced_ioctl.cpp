// The trace of PassThruIoctl: what each IOCTL passes in and hands back,
// and the SET_CONFIG section of the call record.
#include "driver/api/call_record.h"
#include "driver/api/call_trace.h"
#include "driver/api/j2534_names.h"
#include "driver/api/message_dump.h"
#include "driver/api/trace_args.h"
#include "driver/api/trace_printer.h"
#include "driver/api/traced_calls.h"

namespace tarvik::trace {
namespace {

// Prints a PT_ULONG of millivolts as volts: 12345 comes out as 12.345000. A null output prints
// nothing.
void PrintVolts(const void* pOutput) {
  if (pOutput == nullptr) return;
  const float volts = static_cast<float>(static_cast<uint32_t>(*static_cast<const PT_ULONG*>(pOutput))) / 1000.0f;
  TracePrint(L"  %f Volts\n", static_cast<double>(volts));
}

}  // namespace

// Writes the call's head line for every IOCTL, then a dump of the input for those whose input is
// worth reading. GET_CONFIG gets no dump here, because its values exist only after the call;
// IoctlResult prints them.
void IoctlCall(PT_ULONG ChannelID, PT_ULONG IoctlID, const void* pInput, const void* pOutput) {
  const std::wstring name = DescribeValue(static_cast<uint32_t>(IoctlID), NameTable::kIoctl);
  TracePrint(L"%.3fs ** PTIoctl(%ld, %s, 0x%08jX, 0x%08jX)\n", TraceClock(), SignedArg(ChannelID), name.c_str(),
             AddressArg(pInput), AddressArg(pOutput));
  // PT_ULONG can be wider than 32 bits on some platforms, so the cast makes the case labels
  // compare against the low 32 bits, the same value that was named above.
  switch (static_cast<uint32_t>(IoctlID)) {
    case SET_CONFIG:
      DumpConfigList(static_cast<const SCONFIG_LIST*>(pInput));
      // Numbered after the writes so far; the next write moves it on.
      RecordSection("PassThruIoctl-SET_CONFIG-W", RecordCounters().Write)
          .Int("ChannelID", ChannelID)
          .Int("IoctlID", IoctlID)
          .Text("pInput", "[]")
          .Write();
      break;
    case FIVE_BAUD_INIT:
      DumpSbyteArray(L"Input", static_cast<const SBYTE_ARRAY*>(pInput));
      break;
    case FAST_INIT:
      DumpOneMsg(L"Input", static_cast<const PASSTHRU_MSG*>(pInput), MessageForm::kSent);
      break;
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
      DumpSbyteArray(L"Add", static_cast<const SBYTE_ARRAY*>(pInput));
      break;
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
      DumpSbyteArray(L"Delete", static_cast<const SBYTE_ARRAY*>(pInput));
      break;
    default:
      break;
  }
}

// Completes what IoctlCall began: details first, the status line last, so the dumped values stand
// between the call and its result.
void IoctlResult(Status status, PT_ULONG IoctlID, const void* pInput, const void* pOutput) {
  switch (static_cast<uint32_t>(IoctlID)) {
    // J2534 passes the configuration list as the input and fills in its values in place, so the
    // results are read from pInput, not pOutput.
    case GET_CONFIG:
      DumpConfigList(static_cast<const SCONFIG_LIST*>(pInput));
      break;
    case READ_VBATT:
    case READ_PROG_VOLTAGE:
      PrintVolts(pOutput);
      break;
    case FIVE_BAUD_INIT:
      DumpSbyteArray(L"Output", static_cast<const SBYTE_ARRAY*>(pOutput));
      break;
    case FAST_INIT:
      DumpOneMsg(L"Output", static_cast<const PASSTHRU_MSG*>(pOutput), MessageForm::kReceived);
      break;
    default:
      break;
  }
  TraceResult(status);
}

}  // namespace tarvik::trace
