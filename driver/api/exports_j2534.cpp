// The fourteen J2534-1 exports: each takes LibraryLock, traces the call
// while tracing is on, and runs its body. Tracing never changes a status.
// All but PassThruOpen trace before and after the body (RunTraced);
// PassThruOpen traces only after it, into the trace it starts.
#include "driver/api/call_trace.h"
#include "driver/api/export_call.h"
#include "driver/api/tarvik_32.h"
#include "driver/api/traced_calls.h"
#include "driver/rpc/device_info.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/rpc_calls.h"

using tarvik::RunLocked;
using tarvik::RunTraced;
using tarvik::Status;
using tarvik::trace::Quietly;
namespace rpc = tarvik::rpc;
namespace trace = tarvik::trace;

namespace {

// Reads a count for the trace; NULL counts as 0, because Quietly catches C++ exceptions but not a
// bad memory access.
PT_ULONG CountAt(const PT_ULONG* pointer) { return pointer != nullptr ? *pointer : 0; }

}  // namespace

extern "C" {

// Closes any device still open, opens the new one and remembers its ID, all under one lock hold. A
// NULL pDeviceID skips all of this: the call returns ERR_NULL_PARAMETER and a device already open
// stays open.
PT_LONG PT_CALL PassThruOpen(void* pName, PT_ULONG* pDeviceID) {
  return RunLocked([&] {
    Status status = ERR_NULL_PARAMETER;
    const bool opened = pDeviceID != nullptr;
    if (opened) {
      tarvik::DeviceState& state = tarvik::TheDeviceState();
      // Opening again always closes the previous device first, as a full call.
      if (state.OpenDeviceId != 0) {
        // Goes through the whole export, so this thread takes LibraryLock a second time and starts
        // a nested CallBatch; the lock must allow that. The close's status is dropped, and the ID
        // is zeroed whatever it was.
        PassThruClose(state.OpenDeviceId);
        state.OpenDeviceId = 0;
      }
      // Reads the settings, and with them whether calls are traced.
      status = rpc::OpenDevice(pName, pDeviceID);
      // Stored only on success, so after a failed open the ID stays 0 and the next open has
      // nothing to close.
      if (status == STATUS_NOERROR) state.OpenDeviceId = static_cast<uint32_t>(*pDeviceID);
    }
    // Asked after the body, unlike in RunTraced, since OpenDevice may just have changed the
    // setting. `opened` only says that an open was attempted; `status` tells whether it worked.
    if (trace::On()) Quietly([&] { trace::OpenResult(status, opened, pName, pDeviceID); });
    return status;
  });
}

// Also runs nested inside PassThruOpen, where its trace still follows the setting in force before
// the new open.
PT_LONG PT_CALL PassThruClose(PT_ULONG DeviceID) {
  return RunTraced([&] { trace::CloseCall(DeviceID); }, [&] { return rpc::CloseDevice(DeviceID); },
                   [&](Status status) { trace::CloseResult(status); });
}

// pChannelID goes to both traces because it is an output: only after a successful body does it
// hold the new channel's ID.
PT_LONG PT_CALL PassThruConnect(PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate,
                        PT_ULONG* pChannelID) {
  return RunTraced([&] { trace::ConnectCall(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); },
                   [&] { return rpc::Connect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); },
                   [&](Status status) {
                     trace::ConnectResult(status, DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
                   });
}

PT_LONG PT_CALL PassThruDisconnect(PT_ULONG ChannelID) {
  return RunTraced([&] { trace::DisconnectCall(ChannelID); }, [&] { return rpc::Disconnect(ChannelID); },
                   [&](Status status) { trace::DisconnectResult(status); });
}

// pNumMsgs is both input and output, so the count asked for has to be saved before the body
// replaces it. If a caller asks for 10 messages and 3 arrive, the result trace sees `requested` 10
// and *pNumMsgs 3. With tracing off `requested` stays 0, but then the result trace does not run
// either.
PT_LONG PT_CALL PassThruReadMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  PT_ULONG requested = 0;
  return RunTraced(
      [&] {
        // Saved before the trace call, so the result trace has the count even if ReadMsgsCall
        // throws and Quietly drops the exception.
        requested = CountAt(pNumMsgs);
        trace::ReadMsgsCall(ChannelID, pMsg, pNumMsgs, Timeout);
      },
      [&] { return rpc::ReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout); },
      [&](Status status) { trace::ReadMsgsResult(status, pMsg, pNumMsgs, requested); });
}

// As in PassThruReadMsgs, the body may replace *pNumMsgs, here with the number of messages sent,
// so the result trace needs the saved count to compare it with.
PT_LONG PT_CALL PassThruWriteMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  PT_ULONG given = 0;
  return RunTraced(
      [&] {
        given = CountAt(pNumMsgs);
        trace::WriteMsgsCall(ChannelID, pMsg, pNumMsgs, Timeout);
      },
      [&] { return rpc::WriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout); },
      [&](Status status) { trace::WriteMsgsResult(status, pNumMsgs, given); });
}

PT_LONG PT_CALL PassThruStartPeriodicMsg(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pMsgID, PT_ULONG TimeInterval) {
  return RunTraced([&] { trace::StartPeriodicMsgCall(ChannelID, pMsg, pMsgID, TimeInterval); },
                   [&] { return rpc::StartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); },
                   [&](Status status) { trace::StartPeriodicMsgResult(status, pMsgID); });
}

// Gives nothing back but a status, so TraceResult alone is the result trace. For most errors it
// fetches the error text, possibly with one more exchange with the VCI, while the lock is still
// held; the caller still gets the body's status.
PT_LONG PT_CALL PassThruStopPeriodicMsg(PT_ULONG ChannelID, PT_ULONG MsgID) {
  return RunTraced([&] { trace::StopPeriodicMsgCall(ChannelID, MsgID); },
                   [&] { return rpc::StopPeriodicMsg(ChannelID, MsgID); },
                   [&](Status status) { trace::TraceResult(status); });
}

// J2534-1 has pFlowControlMsg NULL for PASS_FILTER and BLOCK_FILTER, so NULL is ordinary input for
// the trace as well as for the body.
PT_LONG PT_CALL PassThruStartMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterType, PASSTHRU_MSG* pMaskMsg,
                               PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, PT_ULONG* pFilterID) {
  return RunTraced(
      [&] { trace::StartMsgFilterCall(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID); },
      [&] { return rpc::StartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID); },
      [&](Status status) { trace::StartMsgFilterResult(status, pFilterID); });
}

PT_LONG PT_CALL PassThruStopMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterID) {
  return RunTraced([&] { trace::StopMsgFilterCall(ChannelID, FilterID); },
                   [&] { return rpc::StopMsgFilter(ChannelID, FilterID); },
                   [&](Status status) { trace::TraceResult(status); });
}

PT_LONG PT_CALL PassThruSetProgrammingVoltage(PT_ULONG DeviceID, PT_ULONG PinNumber, PT_ULONG Voltage) {
  return RunTraced([&] { trace::SetProgrammingVoltageCall(DeviceID, PinNumber, Voltage); },
                   [&] { return rpc::SetProgrammingVoltage(DeviceID, PinNumber, Voltage); },
                   [&](Status status) { trace::TraceResult(status); });
}

// The three buffers are outputs: the trace before the body is given them unfilled, and the version
// texts can be read from them only afterwards.
PT_LONG PT_CALL PassThruReadVersion(PT_ULONG DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
  return RunTraced([&] { trace::ReadVersionCall(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion); },
                   [&] { return rpc::ReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion); },
                   [&](Status status) {
                     trace::ReadVersionResult(status, pFirmwareVersion, pDllVersion, pApiVersion);
                   });
}

PT_LONG PT_CALL PassThruGetLastError(char* pErrorDescription) {
  return RunTraced([&] { trace::GetLastErrorCall(pErrorDescription); },
                   [&] { return rpc::GetLastError(pErrorDescription); },
                   [&](Status status) { trace::GetLastErrorResult(status, pErrorDescription); });
}

// IoctlID decides what the two untyped pointers mean, so the result trace needs it again.
// GET_CONFIG returns its values inside the SCONFIG_LIST at pInput, while READ_VBATT writes a
// number to pOutput.
PT_LONG PT_CALL PassThruIoctl(PT_ULONG ChannelID, PT_ULONG IoctlID, void* pInput, void* pOutput) {
  return RunTraced([&] { trace::IoctlCall(ChannelID, IoctlID, pInput, pOutput); },
                   [&] { return rpc::Ioctl(ChannelID, IoctlID, pInput, pOutput); },
                   [&](Status status) { trace::IoctlResult(status, IoctlID, pInput, pOutput); });
}

}  // extern "C"
