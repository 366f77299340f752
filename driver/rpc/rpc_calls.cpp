#include "driver/rpc/rpc_calls.h"

#include <initializer_list>

#include "driver/rpc/device_state.h"
#include "driver/rpc/rpc_call.h"

namespace tarvik::rpc {
namespace {

constexpr PT_ULONG kOnlyDeviceId = 1;

bool DeviceOpen() { return TheDeviceState().IsOpen(); }

// Exchanges the call and, on STATUS_NOERROR, reads the one 32-bit output
// into *out (when `out` is given). Outputs stay untouched otherwise.
Status ExchangeForValue(RpcCall& call, PT_ULONG* out) {
  if (Status s = call.Exchange(); s != STATUS_NOERROR) return s;
  if (call.AnswerStatus() != STATUS_NOERROR) return call.AnswerStatus();
  if (out != nullptr) {
    uint32_t value = 0;
    if (!call.Outputs().GetU32(value)) return ERR_FAILED;
    *out = value;
  }
  return STATUS_NOERROR;
}

// A call whose request is its opcode and fields and whose answer holds at
// most one value.
Status FieldsCall(uint8_t opcode, std::initializer_list<PT_ULONG> fields, PT_ULONG* out,
                  size_t send_size = kRpcBufferSize, size_t read_size = kRpcBufferSize) {
  RpcCall call(send_size, read_size);
  if (Status s = call.Begin(opcode, fields); s != STATUS_NOERROR) return s;
  return ExchangeForValue(call, out);
}

// The answer's messages go to pMsg[0..] only when the whole answer is well
// formed and holds no more than `room` of them.
Status DecodeMessages(PayloadReader reader, PASSTHRU_MSG* pMsg, PT_ULONG room, PT_ULONG& count_out) {
  uint32_t count = 0;
  if (!reader.GetU32(count) || count > room) return ERR_FAILED;
  PayloadReader check = reader;
  for (uint32_t i = 0; i < count; ++i) {
    if (!check.SkipMessage()) return ERR_FAILED;
  }
  for (uint32_t i = 0; i < count; ++i) reader.GetMessage(pMsg[i]);
  count_out = count;
  return STATUS_NOERROR;
}

void ClearHeader(PASSTHRU_MSG& message) {
  message.ProtocolID = 0;
  message.RxStatus = 0;
  message.TxFlags = 0;
  message.Timestamp = 0;
  message.DataSize = 0;
  message.ExtraDataIndex = 0;
}

// A VCI that runs out of time or room part-way answers ERR_TIMEOUT (read,
// write) or ERR_BUFFER_FULL (write) with what it did behind the status: the
// messages read or the count sent, as J2534-1 has them handed back. Those
// messages have left the VCI's queue, so dropping them would lose them, and
// a write whose count was dropped would be sent twice.
bool CarriesCount(Status answer_status, uint8_t opcode) {
  return answer_status == ERR_TIMEOUT || (opcode == kOpWriteMsgs && answer_status == ERR_BUFFER_FULL);
}

// The read and write themselves. `counted` says whether *pNumMsgs now holds
// the VCI's count; ReadMsgs and WriteMsgs apply the rule for what a failure
// without one hands back.
Status ReadInto(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout, bool& counted) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  if (pNumMsgs == nullptr) return ERR_NULL_PARAMETER;
  const PT_ULONG requested = *pNumMsgs;
  if (requested != 0 && pMsg == nullptr) return ERR_NULL_PARAMETER;
  RpcCall call(kRpcBufferSize, kRpcBufferSize);
  if (Status s = call.Begin(kOpReadMsgs, {ChannelID, requested, Timeout}); s != STATUS_NOERROR) return s;
  if (Status s = call.Exchange(static_cast<uint32_t>(Timeout)); s != STATUS_NOERROR) return s;
  const Status answer = call.AnswerStatus();
  if (answer != STATUS_NOERROR && !CarriesCount(answer, kOpReadMsgs)) return answer;
  PT_ULONG read = 0;
  const Status decoded = DecodeMessages(call.Outputs(), pMsg, requested, read);
  if (answer != STATUS_NOERROR) {
    counted = decoded == STATUS_NOERROR && read != 0;
    if (counted) *pNumMsgs = read;
    return answer;
  }
  counted = decoded == STATUS_NOERROR;
  if (counted) *pNumMsgs = read;
  return decoded;
}

Status WriteFrom(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout, bool& counted) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  if (pNumMsgs == nullptr) return ERR_NULL_PARAMETER;
  const PT_ULONG given = *pNumMsgs;
  if (given != 0 && pMsg == nullptr) return ERR_NULL_PARAMETER;
  RpcCall call(kRpcBufferSize, kRpcBufferSize);
  Status status = call.Begin(kOpWriteMsgs, {ChannelID, given, Timeout});
  for (PT_ULONG i = 0; status == STATUS_NOERROR && i < given; ++i) status = call.Request().PutMessage(pMsg[i]);
  if (status == STATUS_NOERROR) status = call.Exchange(static_cast<uint32_t>(Timeout));
  if (status != STATUS_NOERROR) return status;
  const Status answer = call.AnswerStatus();
  if (answer != STATUS_NOERROR && !CarriesCount(answer, kOpWriteMsgs)) return answer;
  uint32_t sent = 0;
  const bool well_formed = call.Outputs().GetU32(sent) && sent <= given;
  counted = well_formed;
  if (well_formed) *pNumMsgs = sent;
  if (answer != STATUS_NOERROR) return answer;
  return well_formed ? STATUS_NOERROR : ERR_FAILED;
}

}  // namespace

Status Connect(PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate, PT_ULONG* pChannelID) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  if (DeviceID != kOnlyDeviceId) return ERR_INVALID_DEVICE_ID;
  if (pChannelID == nullptr) return ERR_NULL_PARAMETER;
  return FieldsCall(kOpConnect, {ProtocolID, Flags, BaudRate}, pChannelID, kConnectSendSize, kConnectReadSize);
}

Status Disconnect(PT_ULONG ChannelID) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  return FieldsCall(kOpDisconnect, {ChannelID}, nullptr, kConnectSendSize, kConnectReadSize);
}

Status ReadMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  const PT_ULONG requested = pNumMsgs != nullptr ? *pNumMsgs : 0;
  bool counted = false;
  const Status status = ReadInto(ChannelID, pMsg, pNumMsgs, Timeout, counted);
  // *pNumMsgs is the number of messages read, so a failed read that brought
  // none back (a check, the carriage, the VCI's status, a malformed answer)
  // hands back none. With a zero count pMsg[0] may lie past the caller's
  // array, so it is cleared only when the caller gave room.
  if (status != STATUS_NOERROR && !counted && pNumMsgs != nullptr) {
    *pNumMsgs = 0;
    if (requested != 0 && pMsg != nullptr) ClearHeader(pMsg[0]);
  }
  return status;
}

Status WriteMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs, PT_ULONG Timeout) {
  bool counted = false;
  const Status status = WriteFrom(ChannelID, pMsg, pNumMsgs, Timeout, counted);
  // *pNumMsgs is the number of messages sent: none after a failure that
  // brought no count back.
  if (status != STATUS_NOERROR && !counted && pNumMsgs != nullptr) *pNumMsgs = 0;
  return status;
}

Status StartPeriodicMsg(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pMsgID, PT_ULONG TimeInterval) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  if (pMsg == nullptr || pMsgID == nullptr) return ERR_NULL_PARAMETER;
  RpcCall call(kRpcBufferSize, kRpcBufferSize);
  if (Status s = call.Begin(kOpStartPeriodicMsg, {ChannelID, TimeInterval}); s != STATUS_NOERROR) return s;
  if (Status s = call.Request().PutMessage(*pMsg); s != STATUS_NOERROR) return s;
  return ExchangeForValue(call, pMsgID);
}

Status StopPeriodicMsg(PT_ULONG ChannelID, PT_ULONG MsgID) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  return FieldsCall(kOpStopPeriodicMsg, {ChannelID, MsgID}, nullptr);
}

Status StartMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterType, PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                      PASSTHRU_MSG* pFlowControlMsg, PT_ULONG* pFilterID) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  if (pMaskMsg == nullptr || pPatternMsg == nullptr || pFilterID == nullptr) return ERR_NULL_PARAMETER;
  RpcCall call(kRpcBufferSize, kRpcBufferSize);
  Status status = call.Begin(kOpStartMsgFilter, {ChannelID, FilterType});
  // The flow-control message is present only when given; the payload's length tells the VCI.
  for (const PASSTHRU_MSG* message : {pMaskMsg, pPatternMsg, pFlowControlMsg}) {
    if (status == STATUS_NOERROR && message != nullptr) status = call.Request().PutMessage(*message);
  }
  if (status != STATUS_NOERROR) return status;
  return ExchangeForValue(call, pFilterID);
}

Status StopMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterID) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  return FieldsCall(kOpStopMsgFilter, {ChannelID, FilterID}, nullptr);
}

Status SetProgrammingVoltage(PT_ULONG DeviceID, PT_ULONG PinNumber, PT_ULONG Voltage) {
  if (!DeviceOpen()) return ERR_DEVICE_NOT_CONNECTED;
  if (DeviceID != kOnlyDeviceId) return ERR_INVALID_DEVICE_ID;
  return FieldsCall(kOpSetProgrammingVoltage, {PinNumber, Voltage}, nullptr);
}

}  // namespace tarvik::rpc
