// One J2534 call's round trip: its own send and read buffers (allocated per
// call, nothing cached, never cleared: only bytes written or received in
// them are read), the request built in the first, the carriage exchange,
// and the answer's status and outputs read from the second.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "driver/rpc/payload.h"

namespace tarvik {

// Opcodes: the ordinal of the J2534 function carried.
enum RpcOpcode : uint8_t {
  kOpConnect = 3,
  kOpDisconnect = 4,
  kOpReadMsgs = 5,
  kOpWriteMsgs = 6,
  kOpStartPeriodicMsg = 7,
  kOpStopPeriodicMsg = 8,
  kOpStartMsgFilter = 9,
  kOpStopMsgFilter = 10,
  kOpSetProgrammingVoltage = 11,
  kOpGetLastError = 13,
  kOpIoctl = 14,
};

// Buffer sizes of a call: most calls use kRpcBufferSize both ways,
// PassThruConnect and PassThruDisconnect the two smaller ones.
constexpr size_t kRpcBufferSize = 33280;
constexpr size_t kConnectSendSize = 256;
constexpr size_t kConnectReadSize = 8082;

class RpcCall {
 public:
  RpcCall(size_t send_size, size_t read_size);

  // The request, limited to the send buffer and to the longest payload the
  // carriage takes.
  PayloadWriter& Request() { return writer_; }

  // Starts the request: the opcode, then each field as 32 bits.
  Status Begin(uint8_t opcode, std::initializer_list<PT_ULONG> fields);

  // Sends the request and fetches the answer, waiting for it as long as
  // the call's J2534 time-out allows (see RpcCarriage). STATUS_NOERROR when
  // an answer carrying a status came back; ERR_DEVICE_NOT_CONNECTED when the
  // carriage failed either way; ERR_FAILED when the answer is too short for
  // a status. A carriage failure leaves its reason in
  // DeviceState::LastFailure; an answer clears it.
  Status Exchange(uint32_t call_timeout_ms = 0);

  // Valid after a successful Exchange.
  Status AnswerStatus() const { return answer_status_; }
  PayloadReader Outputs() const;

 private:
  std::unique_ptr<uint8_t[]> send_;
  std::unique_ptr<uint8_t[]> read_;
  size_t read_size_;
  PayloadWriter writer_;
  uint16_t received_ = 0;
  Status answer_status_ = STATUS_NOERROR;
};

}  // namespace tarvik
