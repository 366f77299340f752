// LinkCarriage: the real RpcCarriage. A request payload goes to the VCI as
// CMD_RPC_SEND chunks of 240 bytes (a shorter, possibly empty, chunk ends
// it); the answer comes back as numbered CMD_RPC_RECEIVE blocks, each behind
// a two-byte header. Every chunk and block is one exchange on the link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/link/link.h"
#include "driver/rpc/rpc_carriage.h"

namespace tarvik {

constexpr size_t kRpcChunkSize = 240;
// Failed exchanges after which a payload is given up, in each direction
// (counted over the whole payload, not per chunk or block).
constexpr int kRpcMaxFailures = 5;
// A block whose data, header included, is shorter than this is the last.
constexpr size_t kRpcFullBlock = 1024;
constexpr uint8_t kRpcBlockGood = 0x00;
constexpr uint8_t kRpcBlockError = 0xFF;
constexpr uint8_t kRpcBlockFailed = 0x71;

class LinkCarriage final : public RpcCarriage {
 public:
  explicit LinkCarriage(Link& link) : link_(link) {}

  // LINK_OK once every chunk was taken; otherwise the status of the last
  // exchange after five failed ones.
  uint8_t RpcSendPayload(uint16_t length, const uint8_t* payload) override;

  // LINK_OK for a complete answer that fitted; 0xFF when the VCI reported an
  // error (the bytes before it are kept) or when the answer would pass
  // `capacity` (the first `capacity` bytes are kept and no more is asked
  // for); LINK_SHORT_ANSWER for a block without its header; LINK_NO_ANSWER
  // when "not ready" answers have gone on for longer than the silence
  // time-out plus `call_timeout_ms` (a VCI that never gets ready counts as
  // a silent one); otherwise the status of the fifth failed exchange.
  // `received` is valid in every case.
  uint8_t RpcReceivePayload(uint8_t* buffer, uint16_t capacity, uint16_t& received,
                            uint32_t call_timeout_ms) override;

  // Names the connection, and says when its port is gone.
  std::string DescribeFailure(uint8_t link_status, uint32_t waited_ms) const override;

 private:
  Link& link_;
};

}  // namespace tarvik
