// The simulator's J2534 carriage: joins CMD_RPC_SEND chunks into one request
// payload (a chunk shorter than 240 bytes ends it), hands the request to a
// RequestHandler, and serves the handler's answer on CMD_RPC_RECEIVE in
// blocks of at most 1,024 payload bytes behind a two-byte header. Tests make
// it answer "not ready" before each block and inject carriage faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/vci_sim/request_handler.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::vcisim {

constexpr uint8_t kCmdRpcSend = 0x7C;
constexpr uint8_t kCmdRpcReceive = 0x7D;
constexpr size_t kRpcChunkSize = 240;
constexpr size_t kRpcBlockPayload = 1024;
// Block header byte 1: a good block, and the value this side uses for "not ready".
constexpr uint8_t kBlockGood = 0x00;
constexpr uint8_t kBlockNotReady = 0x01;

// A fault served instead of one answer block.
struct BlockFault {
  enum class Kind {
    kStatus,    // the block with header status `status` (0xFF keeps its payload, others carry none)
    kNoHeader,  // answer data shorter than the block header: `status` 0 gives no byte, else one byte
  };
  Kind kind = Kind::kStatus;
  uint8_t status = 0xFF;
};

class RpcSide {
 public:
  // `handler` must outlive the serving of this side.
  explicit RpcSide(RequestHandler& handler);

  // Puts CMD_RPC_SEND and CMD_RPC_RECEIVE into the simulator's dispatch
  // table; the handlers refer to this object, which must outlive serving.
  void Attach(Simulator& simulator);

  // Every block request is answered "not ready" `count` times before the
  // block itself is served.
  void SetNotReadyBeforeEachBlock(unsigned count);
  // The next chunks are answered with these statuses in turn: 0 takes the
  // chunk, any other value refuses it (it is not joined). Once they are
  // used up every chunk is taken.
  void ScriptChunkStatuses(std::vector<uint8_t> statuses);
  // Block `block` of the next answer is served as `fault` (once).
  void InjectBlockFault(uint32_t block, BlockFault fault);

  // Lengths of the chunks joined (refused ones excluded) and the block
  // numbers asked for (not-ready repeats included), in order, since the
  // start or the last ClearLogs.
  std::vector<size_t> ChunkLog() const;
  std::vector<uint32_t> BlockLog() const;
  void ClearLogs();

  // Drops a half-joined request and an unfetched answer, then ends the
  // handler's session.
  void EndSession();

  Reply OnSend(const Request& request);
  Reply OnReceive(const Request& request);

 private:
  Reply ServeBlock(uint32_t block);

  RequestHandler& handler_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<uint8_t> joining_;
  std::vector<size_t> chunk_log_;
  std::vector<uint32_t> block_log_;
  std::optional<std::vector<uint8_t>> answer_;
  bool request_open_ = false;  // a request was accepted and its answer not yet obtained
  unsigned not_ready_each_ = 0;
  unsigned not_ready_left_ = 0;
  std::optional<uint32_t> not_ready_block_;
  std::deque<uint8_t> chunk_statuses_;
  std::map<uint32_t, BlockFault> block_faults_;
};

}  // namespace tarvik::vcisim
