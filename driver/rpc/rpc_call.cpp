/*
 * Carries one call from request to answer. Begin and the writer fill the send buffer, Exchange
 * sends it and stores the answer with its leading status, and Outputs then reads what follows that
 * status. Exchange also keeps DeviceState::LastFailure current.
 */
#include "driver/rpc/rpc_call.h"

#include <algorithm>

#include "driver/rpc/device_state.h"
#include "driver/rpc/rpc_carriage.h"
#include "driver/transport/timing.h"

namespace tarvik {

// writer_ takes its pointer from send_, so send_ must stay declared before it. The limit is the
// smaller bound: 33280 is cut to 32767, while 256 stays 256.
RpcCall::RpcCall(size_t send_size, size_t read_size)
    : send_(std::make_unique_for_overwrite<uint8_t[]>(send_size)),
      read_(std::make_unique_for_overwrite<uint8_t[]>(read_size)),
      read_size_(read_size),
      writer_(send_.get(), std::min(send_size, kMaxRequestPayload)) {}

Status RpcCall::Begin(uint8_t opcode, std::initializer_list<PT_ULONG> fields) {
  if (Status s = writer_.PutByte(opcode); s != STATUS_NOERROR) return s;
  for (PT_ULONG field : fields) {
    if (Status s = writer_.PutU32(field); s != STATUS_NOERROR) return s;
  }
  return STATUS_NOERROR;
}

Status RpcCall::Exchange(uint32_t call_timeout_ms) {
  RpcCarriage& carriage = ActiveCarriage();
  DeviceState& state = TheDeviceState();
  // Taken before sending, so the reported wait covers both directions.
  const uint32_t started = ActiveClock().NowMs();
  const auto lost = [&](uint8_t link_status) {
    state.LastFailure = carriage.DescribeFailure(link_status, ElapsedMs(started, ActiveClock().NowMs()));
    return ERR_DEVICE_NOT_CONNECTED;
  };
  if (const uint8_t sent = carriage.RpcSendPayload(static_cast<uint16_t>(writer_.Length()), writer_.Data());
      sent != 0) {
    return lost(sent);
  }
  received_ = 0;
  const uint8_t link_status =
      carriage.RpcReceivePayload(read_.get(), static_cast<uint16_t>(read_size_), received_, call_timeout_ms);
  // A carriage that claims more than the buffer holds has failed as surely as one that reports it.
  if (link_status != 0) return lost(link_status);
  if (received_ > read_size_) return lost(0xFF);
  // Cleared before the length check: even an answer too short for a status shows that the VCI was
  // reached.
  state.LastFailure.clear();
  uint32_t status = 0;
  PayloadReader reader(read_.get(), received_);
  if (!reader.GetU32(status)) return ERR_FAILED;
  answer_status_ = static_cast<Status>(status);
  return STATUS_NOERROR;
}

PayloadReader RpcCall::Outputs() const {
  PayloadReader reader(read_.get(), received_);
  // Steps over the status; a four-byte answer leaves an empty reader.
  reader.Skip(4);
  return reader;
}

}  // namespace tarvik
