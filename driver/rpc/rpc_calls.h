// The bodies of the channel-level J2534 calls: each makes its checks in
// order, builds its one request, exchanges it through the carriage and
// decodes the answer into the caller's outputs. No body keeps a caller's
// pointer or writes past the caller's arrays (a five-baud key array is taken
// to hold the two key bytes); an answer that does not fit its call's form is
// ERR_FAILED and hands back nothing.
#pragma once

#include "driver/rpc/payload.h"

namespace tarvik::rpc {

Status Connect(PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate, PT_ULONG* pChannelID);
Status Disconnect(PT_ULONG ChannelID);
Status ReadMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout);
Status WriteMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout);
Status StartPeriodicMsg(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pMsgID, PT_ULONG TimeInterval);
Status StopPeriodicMsg(PT_ULONG ChannelID, PT_ULONG MsgID);
Status StartMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterType, PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                      PASSTHRU_MSG* pFlowControlMsg, PT_ULONG* pFilterID);
Status StopMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterID);
Status SetProgrammingVoltage(PT_ULONG DeviceID, PT_ULONG PinNumber, PT_ULONG Voltage);
Status Ioctl(PT_ULONG ChannelID, PT_ULONG IoctlID, void* pInput, void* pOutput);

}  // namespace tarvik::rpc
