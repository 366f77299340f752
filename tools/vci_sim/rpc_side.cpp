// Chunk joining and block serving of the simulator's J2534 carriage.

#include "tools/vci_sim/rpc_side.h"

#include <algorithm>
#include <utility>

namespace tarvik::vcisim {
namespace {

// Block status of an answer asked for before any request arrived.
constexpr uint8_t kBlockFailed = 0x71;

std::vector<uint8_t> Header(uint8_t status) { return {0x00, status}; }

}  // namespace

RpcSide::RpcSide(RequestHandler& handler) : handler_(handler) {}

void RpcSide::Attach(Simulator& simulator) {
  simulator.SetHandler(kCmdRpcSend, [this](const Request& request) { return OnSend(request); });
  simulator.SetHandler(kCmdRpcReceive, [this](const Request& request) { return OnReceive(request); });
}

void RpcSide::SetNotReadyBeforeEachBlock(unsigned count) {
  std::lock_guard lock(mutex_);
  not_ready_each_ = count;
}

void RpcSide::ScriptChunkStatuses(std::vector<uint8_t> statuses) {
  std::lock_guard lock(mutex_);
  // Replaces what is left of an earlier script instead of adding to it.
  chunk_statuses_.assign(statuses.begin(), statuses.end());
}

void RpcSide::InjectBlockFault(uint32_t block, BlockFault fault) {
  std::lock_guard lock(mutex_);
  block_faults_[block] = fault;
}

std::vector<size_t> RpcSide::ChunkLog() const {
  std::lock_guard lock(mutex_);
  return chunk_log_;
}

void RpcSide::ClearLogs() {
  std::lock_guard lock(mutex_);
  chunk_log_.clear();
  block_log_.clear();
}

std::vector<uint32_t> RpcSide::BlockLog() const {
  std::lock_guard lock(mutex_);
  return block_log_;
}

// Clears only what belongs to the session. Logs, scripted chunk statuses, block faults and the
// not-ready count stay, so a test's setup outlasts a reconnect. The handler is called after the
// lock is released.
void RpcSide::EndSession() {
  {
    std::lock_guard lock(mutex_);
    joining_.clear();
    answer_.reset();
    request_open_ = false;
    not_ready_block_.reset();
  }
  handler_.EndSession();
}

Reply RpcSide::OnSend(const Request& request) {
  std::vector<uint8_t> complete;
  {
    std::lock_guard lock(mutex_);
    if (!chunk_statuses_.empty()) {
      const uint8_t status = chunk_statuses_.front();
      chunk_statuses_.pop_front();
      // A refused chunk is neither joined nor logged, so the sender can repeat it and the request
      // continues where it stood.
      if (status != 0) return Reply::Status(status);
    }
    joining_.insert(joining_.end(), request.data.begin(), request.data.end());
    chunk_log_.push_back(request.data.size());
    // A full chunk means more follows, so a 480-byte request needs a third, empty chunk to end it.
    if (request.data.size() >= kRpcChunkSize) return Reply::Ok();
    complete = std::exchange(joining_, {});
    // The old answer goes in the same locked step that opens the new request, so later block
    // requests cannot be served from it.
    answer_.reset();
    request_open_ = true;
    not_ready_block_.reset();
  }
  // The handler runs without the lock: it may take its time or call back.
  handler_.Accept(std::move(complete));
  return Reply::Ok();
}

Reply RpcSide::OnReceive(const Request& request) {
  if (request.data.size() < 2) return Reply::Status(kStatusUnknownCommand);
  const uint32_t block = request.data[0] * 1024u + request.data[1];
  bool ask_handler = false;
  {
    std::lock_guard lock(mutex_);
    block_log_.push_back(block);
    if (!answer_ && !request_open_) return Reply::Ok(Header(kBlockFailed));
    // Only block 0 makes the handler work. Any other block asked for before the answer exists is
    // just "not ready".
    ask_handler = !answer_ && block == 0;
  }
  std::optional<std::vector<uint8_t>> fresh;
  if (ask_handler) fresh = handler_.Answer();
  std::lock_guard lock(mutex_);
  // The handler ran without the lock, so its result is stored only now, under the lock taken
  // again.
  if (fresh) {
    answer_ = std::move(fresh);
    request_open_ = false;
  }
  if (!answer_) return Reply::Ok(Header(kBlockNotReady));
  // The count is refilled only when the block number changes. With a count of 2, block 0 gets two
  // "not ready" replies and then its data, and repeating block 0 serves it again at once.
  if (not_ready_block_ != block) {
    not_ready_block_ = block;
    not_ready_left_ = not_ready_each_;
  }
  if (not_ready_left_ > 0) {
    --not_ready_left_;
    return Reply::Ok(Header(kBlockNotReady));
  }
  return ServeBlock(block);
}

Reply RpcSide::ServeBlock(uint32_t block) {
  const std::vector<uint8_t>& answer = *answer_;
  // Both ends are clamped to the answer. Of 2,500 bytes, block 2 carries bytes 2,048 to 2,499, and
  // block 3 is a bare header.
  const size_t from = std::min(answer.size(), size_t{block} * kRpcBlockPayload);
  const size_t to = std::min(answer.size(), from + kRpcBlockPayload);
  std::vector<uint8_t> data = Header(kBlockGood);
  data.insert(data.end(), answer.begin() + static_cast<ptrdiff_t>(from), answer.begin() + static_cast<ptrdiff_t>(to));
  const auto fault = block_faults_.find(block);
  if (fault == block_faults_.end()) return Reply::Ok(std::move(data));
  const BlockFault served = fault->second;
  // Removed before it is served, so a repeated request for the block gets the real data.
  block_faults_.erase(fault);
  if (served.kind == BlockFault::Kind::kNoHeader) {
    return Reply::Ok(served.status == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>{0x00});
  }
  if (served.status != 0xFF) return Reply::Ok(Header(served.status));
  data[1] = served.status;
  return Reply::Ok(std::move(data));
}

}  // namespace tarvik::vcisim
