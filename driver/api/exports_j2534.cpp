// The fourteen J2534-1 exports: each takes LibraryLock, traces the call
// while tracing is on, and runs its body. Tracing never changes a status.
#include "driver/api/call_trace.h"
#include "driver/api/export_call.h"
#include "driver/api/tarvik_32.h"
#include "driver/api/traced_calls.h"
#include "driver/rpc/device_info.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/rpc_calls.h"

using tarvik::RunLocked;
using tarvik::Status;
using tarvik::trace::Quietly;
namespace rpc = tarvik::rpc;
namespace trace = tarvik::trace;

namespace {

PT_ULONG CountAt(const PT_ULONG* pointer) { return pointer != nullptr ? *pointer : 0; }

}  // namespace

extern "C" {

PT_LONG PT_CALL PassThruOpen(void* pName, PT_ULONG* pDeviceID) {
  return RunLocked([&] {
    Status status = ERR_NULL_PARAMETER;
    const bool opened = pDeviceID != nullptr;
    if (opened) {
      tarvik::DeviceState& state = tarvik::TheDeviceState();
      // Opening again always closes the previous device first, as a full call.
      if (state.OpenDeviceId != 0) {
        PassThruClose(state.OpenDeviceId);
        state.OpenDeviceId = 0;
      }
      // Reads the settings, and with them whether calls are traced.
      status = rpc::OpenDevice(pName, pDeviceID);
      if (status == STATUS_NOERROR) state.OpenDeviceId = static_cast<uint32_t>(*pDeviceID);
    }
    if (trace::On()) Quietly([&] { trace::OpenResult(status, opened, pName, pDeviceID); });
    return status;
  });
}

PT_LONG PT_CALL PassThruClose(PT_ULONG DeviceID) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::CloseCall(DeviceID); });
    const Status status = rpc::CloseDevice(DeviceID);
    if (tracing) Quietly([&] { trace::CloseResult(status); });
    return status;
  });
}

PT_LONG PT_CALL PassThruConnect(PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate,
                        PT_ULONG* pChannelID) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::ConnectCall(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); });
    const Status status = rpc::Connect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
    if (tracing) Quietly([&] { trace::ConnectResult(status, DeviceID, ProtocolID, Flags, BaudRate, pChannelID); });
    return status;
  });
}

PT_LONG PT_CALL PassThruDisconnect(PT_ULONG ChannelID) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::DisconnectCall(ChannelID); });
    const Status status = rpc::Disconnect(ChannelID);
    if (tracing) Quietly([&] { trace::DisconnectResult(status); });
    return status;
  });
}

PT_LONG PT_CALL PassThruReadMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    const PT_ULONG requested = CountAt(pNumMsgs);
    if (tracing) Quietly([&] { trace::ReadMsgsCall(ChannelID, pMsg, pNumMsgs, Timeout); });
    const Status status = rpc::ReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
    if (tracing) Quietly([&] { trace::ReadMsgsResult(status, pMsg, pNumMsgs, requested); });
    return status;
  });
}

PT_LONG PT_CALL PassThruWriteMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    const PT_ULONG given = CountAt(pNumMsgs);
    if (tracing) Quietly([&] { trace::WriteMsgsCall(ChannelID, pMsg, pNumMsgs, Timeout); });
    const Status status = rpc::WriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
    if (tracing) Quietly([&] { trace::WriteMsgsResult(status, pNumMsgs, given); });
    return status;
  });
}

PT_LONG PT_CALL PassThruStartPeriodicMsg(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pMsgID, PT_ULONG TimeInterval) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::StartPeriodicMsgCall(ChannelID, pMsg, pMsgID, TimeInterval); });
    const Status status = rpc::StartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval);
    if (tracing) Quietly([&] { trace::StartPeriodicMsgResult(status, pMsgID); });
    return status;
  });
}

PT_LONG PT_CALL PassThruStopPeriodicMsg(PT_ULONG ChannelID, PT_ULONG MsgID) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::StopPeriodicMsgCall(ChannelID, MsgID); });
    const Status status = rpc::StopPeriodicMsg(ChannelID, MsgID);
    if (tracing) Quietly([&] { trace::TraceResult(status); });
    return status;
  });
}

PT_LONG PT_CALL PassThruStartMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterType, PASSTHRU_MSG* pMaskMsg,
                               PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, PT_ULONG* pFilterID) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) {
      Quietly([&] {
        trace::StartMsgFilterCall(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
      });
    }
    const Status status =
        rpc::StartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
    if (tracing) Quietly([&] { trace::StartMsgFilterResult(status, pFilterID); });
    return status;
  });
}

PT_LONG PT_CALL PassThruStopMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterID) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::StopMsgFilterCall(ChannelID, FilterID); });
    const Status status = rpc::StopMsgFilter(ChannelID, FilterID);
    if (tracing) Quietly([&] { trace::TraceResult(status); });
    return status;
  });
}

PT_LONG PT_CALL PassThruSetProgrammingVoltage(PT_ULONG DeviceID, PT_ULONG PinNumber, PT_ULONG Voltage) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::SetProgrammingVoltageCall(DeviceID, PinNumber, Voltage); });
    const Status status = rpc::SetProgrammingVoltage(DeviceID, PinNumber, Voltage);
    if (tracing) Quietly([&] { trace::TraceResult(status); });
    return status;
  });
}

PT_LONG PT_CALL PassThruReadVersion(PT_ULONG DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::ReadVersionCall(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion); });
    const Status status = rpc::ReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
    if (tracing) Quietly([&] { trace::ReadVersionResult(status, pFirmwareVersion, pDllVersion, pApiVersion); });
    return status;
  });
}

PT_LONG PT_CALL PassThruGetLastError(char* pErrorDescription) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::GetLastErrorCall(pErrorDescription); });
    const Status status = rpc::GetLastError(pErrorDescription);
    if (tracing) Quietly([&] { trace::GetLastErrorResult(status, pErrorDescription); });
    return status;
  });
}

PT_LONG PT_CALL PassThruIoctl(PT_ULONG ChannelID, PT_ULONG IoctlID, void* pInput, void* pOutput) {
  return RunLocked([&] {
    const bool tracing = trace::On();
    if (tracing) Quietly([&] { trace::IoctlCall(ChannelID, IoctlID, pInput, pOutput); });
    const Status status = rpc::Ioctl(ChannelID, IoctlID, pInput, pOutput);
    if (tracing) Quietly([&] { trace::IoctlResult(status, IoctlID, pInput, pOutput); });
    return status;
  });
}

}  // extern "C"
