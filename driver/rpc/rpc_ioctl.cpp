// The PassThruIoctl body: the IOCTL identifier picks the input form sent
// after it and the output form read back, per the table below.
#include <algorithm>
#include <vector>

#include "driver/rpc/device_state.h"
#include "driver/rpc/rpc_call.h"
#include "driver/rpc/rpc_calls.h"

namespace tarvik::rpc {
namespace {

enum class Input { kNothing, kConfigList, kByteArray, kMessage };
enum class Output { kNothing, kConfigListIntoInput, kValue, kByteArray, kMessage };

struct IoctlForm {
  Input input;
  Output output;
};

// Indexed by IoctlID; 0 and 6 are not IOCTLs.
constexpr IoctlForm kForms[] = {
    {Input::kNothing, Output::kNothing},                // 0
    {Input::kNothing, Output::kConfigListIntoInput},    // GET_CONFIG
    {Input::kConfigList, Output::kNothing},             // SET_CONFIG
    {Input::kNothing, Output::kValue},                  // READ_VBATT
    {Input::kByteArray, Output::kByteArray},            // FIVE_BAUD_INIT
    {Input::kMessage, Output::kMessage},                // FAST_INIT
    {Input::kNothing, Output::kNothing},                // 6
    {Input::kNothing, Output::kNothing},                // CLEAR_TX_BUFFER
    {Input::kNothing, Output::kNothing},                // CLEAR_RX_BUFFER
    {Input::kNothing, Output::kNothing},                // CLEAR_PERIODIC_MSGS
    {Input::kNothing, Output::kNothing},                // CLEAR_MSG_FILTERS
    {Input::kNothing, Output::kNothing},                // CLEAR_FUNCT_MSG_LOOKUP_TABLE
    {Input::kByteArray, Output::kNothing},              // ADD_TO_FUNCT_MSG_LOOKUP_TABLE
    {Input::kByteArray, Output::kNothing},              // DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE
    {Input::kNothing, Output::kValue},                  // READ_PROG_VOLTAGE
};

// The VCI lists at most this many configuration pairs.
constexpr uint32_t kMaxConfigPairs = 200;

bool IsIoctl(PT_ULONG id) { return id != 0 && id != 6 && id <= READ_PROG_VOLTAGE; }

// The pointers each form needs, checked before anything is sent.
bool PointersPresent(const IoctlForm& form, void* pInput, void* pOutput) {
  if (form.input != Input::kNothing && pInput == nullptr) return false;
  switch (form.output) {
    case Output::kNothing:
      return true;
    case Output::kConfigListIntoInput: {
      const auto* list = static_cast<const SCONFIG_LIST*>(pInput);
      return list != nullptr && (list->NumOfParams == 0 || list->ConfigPtr != nullptr);
    }
    case Output::kByteArray:
      return pOutput != nullptr && static_cast<const SBYTE_ARRAY*>(pOutput)->BytePtr != nullptr;
    case Output::kValue:
    case Output::kMessage:
      return pOutput != nullptr;
  }
  return false;
}

Status PutInput(PayloadWriter& request, Input input, void* pInput) {
  switch (input) {
    case Input::kNothing:
      return STATUS_NOERROR;
    case Input::kConfigList:
      return request.PutConfigList(*static_cast<const SCONFIG_LIST*>(pInput));
    case Input::kByteArray:
      return request.PutByteArray(*static_cast<const SBYTE_ARRAY*>(pInput));
    case Input::kMessage:
      return request.PutMessage(*static_cast<const PASSTHRU_MSG*>(pInput));
  }
  return ERR_FAILED;
}

// The VCI answers its whole list for the channel. Each of the caller's
// entries keeps its parameter ID and takes the value of the pair with that
// ID; the list's count stays as the caller gave it. A parameter the VCI does
// not list makes the call fail with ERR_NOT_SUPPORTED before any entry is
// written.
Status ReadConfigList(PayloadReader reader, SCONFIG_LIST& list) {
  uint32_t count = 0;
  if (!reader.GetU32(count)) return ERR_FAILED;
  count = std::min(count, kMaxConfigPairs);
  if (reader.Remaining() < size_t{count} * 8) return ERR_FAILED;
  std::vector<SCONFIG> pairs(count);
  for (SCONFIG& pair : pairs) {
    uint32_t parameter = 0;
    uint32_t value = 0;
    reader.GetU32(parameter);
    reader.GetU32(value);
    pair = {parameter, value};
  }
  const auto find = [&](PT_ULONG wanted) {
    return std::find_if(pairs.begin(), pairs.end(), [&](const SCONFIG& pair) { return pair.Parameter == wanted; });
  };
  for (PT_ULONG i = 0; i < list.NumOfParams; ++i) {
    if (find(list.ConfigPtr[i].Parameter) == pairs.end()) return ERR_NOT_SUPPORTED;
  }
  for (PT_ULONG i = 0; i < list.NumOfParams; ++i) list.ConfigPtr[i].Value = find(list.ConfigPtr[i].Parameter)->Value;
  return STATUS_NOERROR;
}

Status ReadByteArray(PayloadReader reader, SBYTE_ARRAY& array) {
  uint32_t count = 0;
  if (!reader.GetU32(count) || reader.Remaining() < count) return ERR_FAILED;
  reader.GetBytes(array.BytePtr, count);
  array.NumOfBytes = count;
  return STATUS_NOERROR;
}

Status ReadOutput(PayloadReader reader, Output output, void* pInput, void* pOutput) {
  switch (output) {
    case Output::kNothing:
      return STATUS_NOERROR;
    case Output::kConfigListIntoInput:
      return ReadConfigList(reader, *static_cast<SCONFIG_LIST*>(pInput));
    case Output::kValue: {
      uint32_t value = 0;
      if (!reader.GetU32(value)) return ERR_FAILED;
      *static_cast<PT_ULONG*>(pOutput) = value;
      return STATUS_NOERROR;
    }
    case Output::kByteArray:
      return ReadByteArray(reader, *static_cast<SBYTE_ARRAY*>(pOutput));
    case Output::kMessage:
      return reader.GetMessage(*static_cast<PASSTHRU_MSG*>(pOutput)) ? STATUS_NOERROR : ERR_FAILED;
  }
  return ERR_FAILED;
}

}  // namespace

Status Ioctl(PT_ULONG ChannelID, PT_ULONG IoctlID, void* pInput, void* pOutput) {
  if (!TheDeviceState().IsOpen()) return ERR_DEVICE_NOT_CONNECTED;
  if (!IsIoctl(IoctlID)) return ERR_INVALID_IOCTL_ID;
  const IoctlForm& form = kForms[IoctlID];
  if (!PointersPresent(form, pInput, pOutput)) return ERR_NULL_PARAMETER;
  RpcCall call(kRpcBufferSize, kRpcBufferSize);
  if (Status s = call.Begin(kOpIoctl, {ChannelID, IoctlID}); s != STATUS_NOERROR) return s;
  if (Status s = PutInput(call.Request(), form.input, pInput); s != STATUS_NOERROR) return s;
  if (Status s = call.Exchange(); s != STATUS_NOERROR) return s;
  if (call.AnswerStatus() != STATUS_NOERROR) return call.AnswerStatus();
  return ReadOutput(call.Outputs(), form.output, pInput, pOutput);
}

}  // namespace tarvik::rpc
