// A LinkTransport on a manual clock for link tests and the fuzzer: every
// write is recorded with its time, and input arrives at scheduled clock times,
// either as the scripted reply to a write or at an absolute time. Waiting for
// input moves the clock to the next byte instead of sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "driver/transport/link_transport.h"
#include "tests/support/test_clocks.h"

namespace tarvik::testing {

class ScriptedTransport final : public LinkTransport {
 public:
  // Bytes that arrive `after_ms` after the previous chunk (the first chunk:
  // after the write it answers).
  struct Chunk {
    uint32_t after_ms = 0;
    std::vector<uint8_t> bytes;
  };
  using Reply = std::vector<Chunk>;
  struct Written {
    uint32_t at_ms = 0;
    std::vector<uint8_t> bytes;
  };
  // Makes the reply to a written frame once the queued replies are used up.
  using Responder = std::function<Reply(const std::vector<uint8_t>& frame)>;

  explicit ScriptedTransport(ManualClock& clock) : clock_(clock) {}

  void QueueReply(Reply reply) { replies_.push_back(std::move(reply)); }
  void SetResponder(Responder responder) { responder_ = std::move(responder); }
  void ArriveAt(uint32_t at_ms, const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) input_.emplace(at_ms, byte);
  }

  // Forgets the replies not yet used and the input not yet read.
  void DropScript() {
    replies_.clear();
    input_.clear();
  }

  const std::vector<Written>& Writes() const { return writes_; }
  unsigned Reads() const { return reads_; }
  unsigned Waits() const { return waits_; }
  size_t Waiting() const { return input_.size(); }

  bool Open() override {
    open_ = true;
    return true;
  }
  bool Close() override {
    open_ = false;
    return true;
  }
  bool IsOpen() const override { return open_; }

  size_t Read(uint8_t* buffer, size_t n) override {
    ++reads_;
    if (!open_) return 0;
    size_t count = 0;
    while (count < n && !input_.empty() && input_.begin()->first <= clock_.NowMs()) {
      buffer[count++] = input_.begin()->second;
      input_.erase(input_.begin());
    }
    return count;
  }

  long Write(const uint8_t* bytes, size_t n) override {
    const uint32_t now = clock_.NowMs();
    writes_.push_back({now, std::vector<uint8_t>(bytes, bytes + n)});
    Reply reply;
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    } else if (responder_) {
      reply = responder_(writes_.back().bytes);
    }
    uint32_t at = now;
    for (const Chunk& chunk : reply) {
      at += chunk.after_ms;
      ArriveAt(at, chunk.bytes);
    }
    return static_cast<long>(n);
  }

  bool WaitForInput(uint32_t ms) override {
    ++waits_;
    if (!open_) return false;
    const uint32_t now = clock_.NowMs();
    if (!input_.empty()) {
      const uint32_t next = input_.begin()->first;
      if (next <= now) return true;
      if (next - now <= ms) {
        clock_.Advance(next - now);
        return true;
      }
    }
    clock_.Advance(ms);
    return false;
  }

 private:
  ManualClock& clock_;
  bool open_ = true;
  std::multimap<uint32_t, uint8_t> input_;  // arrival time -> byte, in order of arrival
  std::deque<Reply> replies_;
  Responder responder_;
  std::vector<Written> writes_;
  unsigned reads_ = 0;
  unsigned waits_ = 0;
};

}  // namespace tarvik::testing
