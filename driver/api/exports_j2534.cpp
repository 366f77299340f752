// The fourteen J2534-1 exports: each takes LibraryLock and runs its body.
#include "driver/api/export_call.h"
#include "driver/api/tarvik_32.h"
#include "driver/rpc/device_info.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/rpc_calls.h"

using tarvik::RunLocked;
using tarvik::Status;
namespace rpc = tarvik::rpc;

extern "C" {

PT_LONG PassThruOpen(void* pName, PT_ULONG* pDeviceID) {
  return RunLocked([&] {
    if (pDeviceID == nullptr) return Status{ERR_NULL_PARAMETER};
    tarvik::DeviceState& state = tarvik::TheDeviceState();
    // Opening again always closes the previous device first, as a full call.
    if (state.OpenDeviceId != 0) {
      PassThruClose(state.OpenDeviceId);
      state.OpenDeviceId = 0;
    }
    const Status status = rpc::OpenDevice(pName, pDeviceID);
    if (status == STATUS_NOERROR) state.OpenDeviceId = static_cast<uint32_t>(*pDeviceID);
    return status;
  });
}

PT_LONG PassThruClose(PT_ULONG DeviceID) {
  return RunLocked([&] { return rpc::CloseDevice(DeviceID); });
}

PT_LONG PassThruConnect(PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate,
                        PT_ULONG* pChannelID) {
  return RunLocked([&] { return rpc::Connect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); });
}

PT_LONG PassThruDisconnect(PT_ULONG ChannelID) {
  return RunLocked([&] { return rpc::Disconnect(ChannelID); });
}

PT_LONG PassThruReadMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  return RunLocked([&] { return rpc::ReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
}

PT_LONG PassThruWriteMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  return RunLocked([&] { return rpc::WriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
}

PT_LONG PassThruStartPeriodicMsg(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pMsgID, PT_ULONG TimeInterval) {
  return RunLocked([&] { return rpc::StartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); });
}

PT_LONG PassThruStopPeriodicMsg(PT_ULONG ChannelID, PT_ULONG MsgID) {
  return RunLocked([&] { return rpc::StopPeriodicMsg(ChannelID, MsgID); });
}

PT_LONG PassThruStartMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterType, PASSTHRU_MSG* pMaskMsg,
                               PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, PT_ULONG* pFilterID) {
  return RunLocked([&] {
    return rpc::StartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
  });
}

PT_LONG PassThruStopMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterID) {
  return RunLocked([&] { return rpc::StopMsgFilter(ChannelID, FilterID); });
}

PT_LONG PassThruSetProgrammingVoltage(PT_ULONG DeviceID, PT_ULONG PinNumber, PT_ULONG Voltage) {
  return RunLocked([&] { return rpc::SetProgrammingVoltage(DeviceID, PinNumber, Voltage); });
}

PT_LONG PassThruReadVersion(PT_ULONG DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
  return RunLocked([&] { return rpc::ReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion); });
}

PT_LONG PassThruGetLastError(char* pErrorDescription) {
  return RunLocked([&] { return rpc::GetLastError(pErrorDescription); });
}

PT_LONG PassThruIoctl(PT_ULONG ChannelID, PT_ULONG IoctlID, void* pInput, void* pOutput) {
  return RunLocked([&] { return rpc::Ioctl(ChannelID, IoctlID, pInput, pOutput); });
}

}  // extern "C"
