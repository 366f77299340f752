// Chunking of request payloads and block collection of answers.

#include "driver/link/link_carriage.h"

#include <algorithm>
#include <cstring>

#include "driver/link/device_commands.h"
#include "driver/transport/timing.h"

namespace tarvik {

uint8_t LinkCarriage::RpcSendPayload(uint16_t length, const uint8_t* payload) {
  // The last chunk is always shorter than a full one, so a payload whose
  // length is a multiple of 240 (0 included) ends with an empty chunk.
  const size_t chunks = length / kRpcChunkSize + 1;
  size_t k = 0;
  int failures = 0;
  uint8_t status = LINK_NO_ANSWER;
  while (k < chunks && failures < kRpcMaxFailures) {
    const size_t from = k * kRpcChunkSize;
    const size_t n = std::min(kRpcChunkSize, size_t{length} - from);
    status = link_.CommandWide(CMD_RPC_SEND, n > 0 ? payload + from : nullptr, n).status;
    if (status == LINK_OK) {
      ++k;
    } else {
      ++failures;
    }
  }
  return status;
}

uint8_t LinkCarriage::RpcReceivePayload(uint8_t* buffer, uint16_t capacity, uint16_t& received,
                                        uint32_t call_timeout_ms) {
  received = 0;
  uint32_t block = 0;
  int failures = 0;
  // The VCI spends the call's time-out before it answers; beyond that and
  // the silence a silent VCI is granted, "not ready" means it is stuck.
  const uint64_t not_ready_limit = uint64_t{kDefaultAnswerTimeoutMs} + call_timeout_ms;
  bool not_ready = false;
  uint32_t not_ready_since = 0;
  for (;;) {
    const uint8_t request[2] = {static_cast<uint8_t>(block / 1024), static_cast<uint8_t>(block % 256)};
    const LinkAnswer answer = link_.CommandWide(CMD_RPC_RECEIVE, request, sizeof request);
    if (answer.status != LINK_OK) {
      if (++failures >= kRpcMaxFailures) return answer.status;
      continue;
    }
    if (answer.length < 2) return LINK_SHORT_ANSWER;
    const uint8_t block_status = answer.data[1];
    if (block_status == kRpcBlockFailed) return kRpcBlockError;
    if (block_status != kRpcBlockGood && block_status != kRpcBlockError) {  // not ready yet
      const uint32_t now = ActiveClock().NowMs();
      if (!not_ready) {
        not_ready = true;
        not_ready_since = now;
      } else if (ElapsedMs(not_ready_since, now) > not_ready_limit) {
        return LINK_NO_ANSWER;
      }
      continue;
    }
    not_ready = false;
    const size_t bytes = answer.length - 2u;
    // Nothing past the caller's buffer is ever stored: an answer that does
    // not fit keeps what fits and fails.
    const size_t room = capacity - size_t{received};
    const size_t kept = std::min(bytes, room);
    if (kept > 0) std::memcpy(buffer + received, answer.data + 2, kept);
    received = static_cast<uint16_t>(received + kept);
    if (bytes > room) return kRpcBlockError;
    if (block_status == kRpcBlockError) return kRpcBlockError;
    if (answer.length < kRpcFullBlock) return LINK_OK;
    ++block;
  }
}

std::string LinkCarriage::DescribeFailure(uint8_t link_status, uint32_t waited_ms) const {
  const std::string where = DescribeConnection(link_.Choice());
  const LinkTransport* transport = link_.Transport();
  if (transport == nullptr || !transport->IsOpen()) return "the VCI's port " + where + " is gone";
  if (link_status == LINK_NO_ANSWER) return "no answer from the VCI on " + where + " within " + WaitText(waited_ms);
  if (link_status == LINK_SHORT_ANSWER) return "the VCI on " + where + " gave an answer block without its header";
  return "the VCI on " + where + " broke off its answer";
}

}  // namespace tarvik
