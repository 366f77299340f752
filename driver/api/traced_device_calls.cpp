// The trace of the J2534 exports other than PassThruIoctl.
#include "driver/api/call_record.h"
#include "driver/api/call_trace.h"
#include "driver/api/j2534_names.h"
#include "driver/api/message_dump.h"
#include "driver/api/trace_args.h"
#include "driver/api/trace_printer.h"
#include "driver/api/traced_calls.h"
#include "driver/rpc/device_info.h"
#include "driver/rpc/device_state.h"

namespace tarvik::trace {
namespace {

// The record keys of pMsg[0]; all empty for a NULL array.
void AddFirstMessage(RecordSection& section, const PASSTHRU_MSG* pMsg, bool received) {
  // Only a received message gets these header keys; a sent one is recorded by its pData alone.
  // Each member address is formed only after the null test, since taking it through a null pMsg
  // would be undefined, and a null pointer goes to IntAt instead, so the section keeps the same
  // keys either way.
  if (received) {
    section.IntAt("pMsg->ProtocolID", pMsg != nullptr ? &pMsg->ProtocolID : nullptr)
        .IntAt("pMsg->RxStatus", pMsg != nullptr ? &pMsg->RxStatus : nullptr)
        .IntAt("pMsg->TxFlags", pMsg != nullptr ? &pMsg->TxFlags : nullptr)
        .IntAt("pMsg->Timestamp", pMsg != nullptr ? &pMsg->Timestamp : nullptr)
        .IntAt("pMsg->DataSize", pMsg != nullptr ? &pMsg->DataSize : nullptr)
        .IntAt("pMsg->ExtraDataIndex", pMsg != nullptr ? &pMsg->ExtraDataIndex : nullptr);
  }
  // Must return here, because the code below reads DataSize and Data through pMsg. The key is
  // still added, with an empty text.
  if (pMsg == nullptr) {
    section.Text("pMsg->pData", std::string_view());
    return;
  }
  // DataSize comes from the message and may be larger than the Data array, so the byte list is
  // capped at PASSTHRU_MSG_DATA_SIZE and never reads past the array.
  const uint32_t size = static_cast<uint32_t>(pMsg->DataSize);
  section.ByteList("pMsg->pData", pMsg->Data, size < PASSTHRU_MSG_DATA_SIZE ? size : PASSTHRU_MSG_DATA_SIZE);
}

}  // namespace

// Writes the call line, both record sections and the result in one go. When `new_trace` is false,
// the lines follow whatever the printer already holds: the open file, or the ring when none is
// open.
void OpenResult(Status status, bool new_trace, const void* pName, const PT_ULONG* pDeviceID) {
  if (new_trace) {
    // Has to come before the first TracePrint below. It moves the ring's pending text into the new
    // file and restarts TraceClock, so the PTOpen line lands after that older text with a time
    // near 0.000s. The call record likewise starts before its first section is written.
    OpenTraceFile();
    StartCallRecord();
  }
  // Only whether pName is NULL shows up here: a given name prints as an empty first argument, as
  // in "PTOpen(, 0x...)".
  TracePrint(L"%.3fs ++ PTOpen(%s, 0x%08jX)\n", TraceClock(), pName != nullptr ? L"" : L"*NULL*",
             AddressArg(pDeviceID));
  const std::wstring& note = TheDeviceState().OpenNote;
  if (!note.empty()) TracePrint(L"  %s\n", note.c_str());
  // A failed open hands back no DeviceID, so none is traced.
  const PT_ULONG* returned = status == STATUS_NOERROR ? pDeviceID : nullptr;
  // This section is written after the body like the other one, so its pDeviceID is the value
  // handed back, not what the caller's variable held before the call.
  RecordSection("PassThruOpen-W").IntAt("pDeviceID", returned).Write();
  if (returned != nullptr) TracePrint(L"  returning DeviceID: %ld\n", SignedArg(*returned));
  RecordSection("PassThruOpen-R").Int("retval", status).IntAt("pDeviceID", returned).Write();
  TraceResult(status);
}

// The open and close sections carry no call counter, unlike those of connect, disconnect, read and
// write.
void CloseCall(PT_ULONG DeviceID) {
  TracePrint(L"%.3fs -- PTClose(%ld)\n", TraceClock(), SignedArg(DeviceID));
  RecordSection("PassThruClose-W").Int("DeviceID", DeviceID).Write();
}

void CloseResult(Status status) {
  RecordSection("PassThruClose-R").Int("retval", status).Write();
  TraceResult(status);
}

void ConnectCall(PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate,
                 const PT_ULONG* pChannelID) {
  const std::wstring protocol = DescribeValue(static_cast<uint32_t>(ProtocolID), NameTable::kProtocol);
  TracePrint(L"%.3fs ++ PTConnect(%ld, %s, 0x%08lX, %ld, 0x%08jX)\n", TraceClock(), SignedArg(DeviceID),
             protocol.c_str(), UnsignedArg(Flags), SignedArg(BaudRate), AddressArg(pChannelID));
  DumpBits(L"  Flags:", static_cast<uint32_t>(Flags), BitTable::kConnectFlags);
  // The counter is read here but not advanced, so the "-W" and "-R" sections of one call share a
  // number. With Connect at 3, both get 3 and the next connect gets 4.
  RecordSection("PassThruConnect-W", RecordCounters().Connect)
      .Int("DeviceID", DeviceID)
      .Int("ProtocolID", ProtocolID)
      .Int("Flags", Flags)
      .Int("BaudRate", BaudRate)
      .IntAt("pChannelID", pChannelID)
      .Write();
}

// Repeats the call's arguments in the "-R" section, so that section can be read without its "-W"
// partner. The ChannelID line depends on the pointer alone, not on `status`.
void ConnectResult(Status status, PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate,
                   const PT_ULONG* pChannelID) {
  if (pChannelID == nullptr) {
    TracePrint(L"  pChannelID was NULL\n");
  } else {
    TracePrint(L"  returning ChannelID: %ld\n", SignedArg(*pChannelID));
  }
  RecordSection("PassThruConnect-R", RecordCounters().Connect)
      .Int("retval", status)
      .Int("DeviceID", DeviceID)
      .Int("ProtocolID", ProtocolID)
      .Int("Flags", Flags)
      .Int("BaudRate", BaudRate)
      .IntAt("pChannelID", pChannelID)
      .Write();
  // Advanced only once the "-R" section is written; doing it earlier would give the two halves of
  // a call different numbers.
  ++RecordCounters().Connect;
  TraceResult(status);
}

void DisconnectCall(PT_ULONG ChannelID) {
  TracePrint(L"%.3fs -- PTDisconnect(%ld)\n", TraceClock(), SignedArg(ChannelID));
  RecordSection("PassThruDisconnect-W", RecordCounters().Disconnect).Int("ChannelID", ChannelID).Write();
}

void DisconnectResult(Status status) {
  RecordSection("PassThruDisconnect-R", RecordCounters().Disconnect).Int("retval", status).Write();
  // Closes the pair begun by DisconnectCall, which used the same number.
  ++RecordCounters().Disconnect;
  TraceResult(status);
}

// The message array is output here, so only its address is traced before the body. The recorded
// pNumMsgs still holds the count the caller asked for.
void ReadMsgsCall(PT_ULONG ChannelID, const PASSTHRU_MSG* pMsg, const PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  TracePrint(L"%.3fs << PTReadMsgs(%ld, 0x%08jX, 0x%08jX, %ld)\n", TraceClock(), SignedArg(ChannelID),
             AddressArg(pMsg), AddressArg(pNumMsgs), SignedArg(Timeout));
  RecordSection("PassThruReadMsgs-W", RecordCounters().Read)
      .Int("ChannelID", ChannelID)
      .IntAt("pNumMsgs", pNumMsgs)
      .Int("Timeout", Timeout)
      .Write();
}

// The body reports its count through *pNumMsgs, so the original count has to come in separately as
// `requested`. Asking for 10 and getting 3 prints "read 3 of 10 messages".
void ReadMsgsResult(Status status, const PASSTHRU_MSG* pMsg, const PT_ULONG* pNumMsgs, PT_ULONG requested) {
  if (pNumMsgs != nullptr) TracePrint(L"  read %ld of %ld messages\n", SignedArg(*pNumMsgs), SignedArg(requested));
  DumpMsgArray(L"Msg", pMsg, pNumMsgs, MessageForm::kReceived);
  RecordSection section("PassThruReadMsgs-R", RecordCounters().Read);
  section.Int("retval", status).IntAt("pNumMsgs", pNumMsgs);
  AddFirstMessage(section, pMsg, true);
  section.Write();
  ++RecordCounters().Read;
  TraceResult(status);
}

// The messages are input, so they are dumped before the body, while *pNumMsgs still holds the
// number given.
void WriteMsgsCall(PT_ULONG ChannelID, const PASSTHRU_MSG* pMsg, const PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  TracePrint(L"%.3fs >> PTWriteMsgs(%ld, 0x%08jX, 0x%08jX, %ld)\n", TraceClock(), SignedArg(ChannelID),
             AddressArg(pMsg), AddressArg(pNumMsgs), SignedArg(Timeout));
  DumpMsgArray(L"Msg", pMsg, pNumMsgs, MessageForm::kSent);
  RecordSection section("PassThruWriteMsgs-W", RecordCounters().Write);
  section.Int("ChannelID", ChannelID).IntAt("pNumMsgs", pNumMsgs).Int("Timeout", Timeout);
  AddFirstMessage(section, pMsg, false);
  section.Write();
}

// `given` is the count from before the body, set against the count now in *pNumMsgs: 2 accepted
// out of 5 prints "sent 2 of 5 messages". The messages are not dumped again.
void WriteMsgsResult(Status status, const PT_ULONG* pNumMsgs, PT_ULONG given) {
  if (pNumMsgs != nullptr) TracePrint(L"  sent %ld of %ld messages\n", SignedArg(*pNumMsgs), SignedArg(given));
  RecordSection("PassThruWriteMsgs-R", RecordCounters().Write)
      .Int("retval", status)
      .IntAt("pNumMsgs", pNumMsgs)
      .Write();
  ++RecordCounters().Write;
  TraceResult(status);
}

// From here on the functions write text lines only and add no section to the call record.
void StartPeriodicMsgCall(PT_ULONG ChannelID, const PASSTHRU_MSG* pMsg, const PT_ULONG* pMsgID,
                          PT_ULONG TimeInterval) {
  TracePrint(L"%.3fs ++ PTStartPeriodicMsg(%ld, 0x%08jX, 0x%08jX, %ld)\n", TraceClock(), SignedArg(ChannelID),
             AddressArg(pMsg), AddressArg(pMsgID), SignedArg(TimeInterval));
  DumpOneMsg(L"Msg", pMsg, MessageForm::kSent);
}

void StartPeriodicMsgResult(Status status, const PT_ULONG* pMsgID) {
  if (pMsgID != nullptr) TracePrint(L"  returning PeriodicID: %ld\n", SignedArg(*pMsgID));
  TraceResult(status);
}

void StopPeriodicMsgCall(PT_ULONG ChannelID, PT_ULONG MsgID) {
  TracePrint(L"%.3fs -- PTStopPeriodicMsg(%ld, %ld)\n", TraceClock(), SignedArg(ChannelID), SignedArg(MsgID));
}

// The three messages are all input, so each is dumped before the body, in the form used for sent
// messages.
void StartMsgFilterCall(PT_ULONG ChannelID, PT_ULONG FilterType, const PASSTHRU_MSG* pMaskMsg,
                        const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                        const PT_ULONG* pFilterID) {
  const std::wstring type = DescribeValue(static_cast<uint32_t>(FilterType), NameTable::kFilterType);
  TracePrint(L"%.3fs ++ PTStartMsgFilter(%ld, %s, 0x%08jX, 0x%08jX, 0x%08jX, 0x%08jX)\n", TraceClock(),
             SignedArg(ChannelID), type.c_str(), AddressArg(pMaskMsg), AddressArg(pPatternMsg),
             AddressArg(pFlowControlMsg), AddressArg(pFilterID));
  DumpOneMsg(L"Mask", pMaskMsg, MessageForm::kSent);
  DumpOneMsg(L"Pattern", pPatternMsg, MessageForm::kSent);
  DumpOneMsg(L"FlowControl", pFlowControlMsg, MessageForm::kSent);
}

void StartMsgFilterResult(Status status, const PT_ULONG* pFilterID) {
  if (pFilterID != nullptr) TracePrint(L"  returning FilterID: %ld\n", SignedArg(*pFilterID));
  TraceResult(status);
}

void StopMsgFilterCall(PT_ULONG ChannelID, PT_ULONG FilterID) {
  TracePrint(L"%.3fs -- PTStopMsgFilter(%ld, %ld)\n", TraceClock(), SignedArg(ChannelID), SignedArg(FilterID));
}

void SetProgrammingVoltageCall(PT_ULONG DeviceID, PT_ULONG PinNumber, PT_ULONG Voltage) {
  TracePrint(L"%.3fs ** PTSetProgrammingVoltage(%ld, %ld, %ld)\n", TraceClock(), SignedArg(DeviceID),
             SignedArg(PinNumber), SignedArg(Voltage));
  // The two special values are tested before the division, because they are commands and not
  // millivolt amounts. Any other value is divided by 1000: 12000 prints as "12.000000 Volts".
  const auto voltage = static_cast<uint32_t>(Voltage);
  if (voltage == SHORT_TO_GROUND) {
    TracePrint(L"  Pin %ld short to ground\n", SignedArg(PinNumber));
  } else if (voltage == VOLTAGE_OFF) {
    TracePrint(L"  Pin %ld remove voltage\n", SignedArg(PinNumber));
  } else {
    const float volts = static_cast<float>(voltage) / 1000.0f;
    TracePrint(L"  Pin %ld at %f Volts\n", SignedArg(PinNumber), static_cast<double>(volts));
  }
}

// The three buffers are filled by the body, so only their addresses can be traced now;
// ReadVersionResult prints the texts.
void ReadVersionCall(PT_ULONG DeviceID, const char* pFirmwareVersion, const char* pDllVersion,
                     const char* pApiVersion) {
  TracePrint(L"%.3fs ** PTReadVersion(%ld, 0x%08jX, 0x%08jX, 0x%08jX)\n", TraceClock(), SignedArg(DeviceID),
             AddressArg(pFirmwareVersion), AddressArg(pDllVersion), AddressArg(pApiVersion));
}

void ReadVersionResult(Status status, const char* pFirmwareVersion, const char* pDllVersion,
                       const char* pApiVersion) {
  // The size passed to WideText is that of a J2534 text buffer. The temporary wide string lives
  // until the end of the full statement, so its c_str() stays valid while TracePrint formats it.
  TracePrint(L"  Firmware: %s\n", WideText(pFirmwareVersion, rpc::kJ2534TextSize).c_str());
  TracePrint(L"  DLL:      %s\n", WideText(pDllVersion, rpc::kJ2534TextSize).c_str());
  TracePrint(L"  API:      %s\n", WideText(pApiVersion, rpc::kJ2534TextSize).c_str());
  TraceResult(status);
}

void GetLastErrorCall(const char* pErrorDescription) {
  TracePrint(L"%.3fs ** PTGetLastError(0x%08jX)\n", TraceClock(), AddressArg(pErrorDescription));
  if (pErrorDescription == nullptr) TracePrint(L"  pErrorDescription is NULL\n");
}

// Prints the status name itself instead of ending in TraceResult as the other result functions
// here do. A NULL buffer was already noted by GetLastErrorCall, so it is skipped here.
void GetLastErrorResult(Status status, const char* pErrorDescription) {
  if (pErrorDescription != nullptr) {
    TracePrint(L"  %s\n", WideText(pErrorDescription, rpc::kJ2534TextSize).c_str());
  }
  TracePrint(L"  %s\n", DescribeValue(static_cast<uint32_t>(status), NameTable::kStatus).c_str());
}

}  // namespace tarvik::trace
