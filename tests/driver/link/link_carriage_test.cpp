// The carriage against the simulator's RPC side over a pseudo-terminal:
// how payloads are cut into chunks, how answers are gathered from blocks,
// and how each failure ends a payload.

#include "driver/link/link_carriage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <vector>

#include "tests/support/sim_link_fixture.h"
#include "tools/vci_sim/rpc_side.h"

namespace tarvik::testing {
namespace {

using vcisim::BlockFault;

// The bytes differ from chunk to chunk, so chunks joined in the wrong order are noticed: the first
// chunk of 240 starts with 5, the second with 240 * 13 + 5 = 3125, which is 53 in a byte.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  return bytes;
}

// Joins the carriage under test to the simulator's RPC side. A test queues answers in handler_,
// and rpc_ cuts them into blocks for the carriage to gather. rpc_ is built from handler_, so
// handler_ must stay declared before it.
class CarriageTest : public SimLinkTest {
 protected:
  CarriageTest() { rpc_.Attach(*sim_); }

  // Sends `request`, then receives into a buffer of `capacity` bytes.
  uint8_t RoundTrip(const std::vector<uint8_t>& request, uint16_t capacity) {
    const uint8_t sent = carriage_.RpcSendPayload(static_cast<uint16_t>(request.size()), request.data());
    // When sending fails nothing is received, and buffer_ and received_ keep what an earlier round
    // trip left in them.
    if (sent != LINK_OK) return sent;
    // Sixteen bytes beyond the capacity are filled with 0xEE as well, so a write past the end can
    // be seen without leaving the vector.
    buffer_.assign(capacity + 16u, 0xEE);
    return carriage_.RpcReceivePayload(buffer_.data(), capacity, received_, call_timeout_ms_);
  }
  std::vector<uint8_t> Received() const { return {buffer_.begin(), buffer_.begin() + received_}; }

  ScriptedHandler handler_;
  vcisim::RpcSide rpc_{handler_};
  LinkCarriage carriage_{link_};
  std::vector<uint8_t> buffer_;
  uint16_t received_ = 0xFFFF;
  uint32_t call_timeout_ms_ = 0;
};

struct ChunkCase {
  size_t length;
  std::vector<size_t> chunks;
};

// A chunk shorter than 240 bytes marks the end of a payload. A length that is a multiple of 240
// therefore needs an empty chunk behind it: 480 bytes travel as 240, 240 and 0, and an empty
// payload is one empty chunk.
TEST_F(CarriageTest, PayloadsTravelIn240ByteChunksEndedByAShorterOne) {
  const ChunkCase cases[] = {{13, {13}}, {240, {240, 0}}, {500, {240, 240, 20}}, {0, {0}}, {480, {240, 240, 0}}};
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.length);
    rpc_.ClearLogs();
    const std::vector<uint8_t> payload = Counting(c.length);
    EXPECT_EQ(carriage_.RpcSendPayload(static_cast<uint16_t>(payload.size()), payload.data()), LINK_OK);
    EXPECT_EQ(rpc_.ChunkLog(), c.chunks);
    ASSERT_FALSE(handler_.Requests().empty());
    EXPECT_EQ(handler_.Requests().back(), payload);
  }
}

TEST_F(CarriageTest, ARefusedChunkIsSentAgainAndFiveFailuresInAllEndThePayload) {
  const std::vector<uint8_t> payload = Counting(500);
  // Four refusals stay one below the limit, so the fifth attempt at the first chunk goes through.
  // ChunkLog lists accepted chunks only, which is why the repeats do not appear in it.
  rpc_.ScriptChunkStatuses({0xFE, 0xFE, 0xFE, 0xFE});
  EXPECT_EQ(carriage_.RpcSendPayload(500, payload.data()), LINK_OK);
  EXPECT_EQ(rpc_.ChunkLog(), (std::vector<size_t>{240, 240, 20}));
  EXPECT_EQ(handler_.Requests().back(), payload);

  // Failures count across chunks: four on the first, the fifth on the second.
  rpc_.ClearLogs();
  sim_->ClearRequests();
  // The fifth status accepts the first chunk, and 0xFD then refuses the second as failure number
  // five. That makes six sends with one chunk accepted, and the caller gets the status of the last
  // failure.
  rpc_.ScriptChunkStatuses({0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0xFD});
  EXPECT_EQ(carriage_.RpcSendPayload(500, payload.data()), 0xFD);
  EXPECT_EQ(sim_->RequestCount(CMD_RPC_SEND), 6u);
  EXPECT_EQ(rpc_.ChunkLog(), (std::vector<size_t>{240}));
}

TEST_F(CarriageTest, ASilentVciCostsFiveExchangesAndTheRestIsNotSent) {
  ScaledClock fast(kSilentScale);
  ClockOverride use_fast(fast);
  sim_->InjectFault(CMD_RPC_SEND, {vcisim::FaultKind::kSilent, 0, -1});
  // A silent answer is normally asked for again with CMD_REPEAT, so that command has to be silent
  // too; otherwise the VCI could still deliver the answer. The 300 bytes would need two chunks,
  // but the five sends are used up on the first.
  sim_->InjectFault(CMD_REPEAT, {vcisim::FaultKind::kSilent, 0, -1});
  const std::vector<uint8_t> payload = Counting(300);
  EXPECT_EQ(carriage_.RpcSendPayload(300, payload.data()), LINK_NO_ANSWER);
  EXPECT_EQ(sim_->RequestCount(CMD_RPC_SEND), 5u);
  EXPECT_TRUE(handler_.Requests().empty());
}

struct AnswerCase {
  const char* name;
  size_t length;
  std::vector<uint32_t> blocks;
};

// A block carries up to 1,024 payload bytes behind a header of two, and the carriage compares the
// whole block with 1,024. So 1,022 + 2 = 1,024 is not short and a second block is asked for, while
// 1,021 + 2 = 1,023 ends the answer at once.
TEST_F(CarriageTest, AnswersComeInBlocksUntilOneIsShorterThan1024Bytes) {
  const AnswerCase cases[] = {
      {"one short block", 13, {0}},
      {"1,026 + 478 bytes", 1500, {0, 1}},
      {"exactly 1,024 payload bytes end with a header-only block", 1024, {0, 1}},
      {"1,022 payload bytes fill a block of 1,024", 1022, {0, 1}},
      {"1,021 payload bytes are one last block", 1021, {0}},
      {"the largest answer buffer", 33280, {}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    rpc_.ClearLogs();
    const std::vector<uint8_t> answer = Counting(c.length);
    handler_.Queue(answer);
    EXPECT_EQ(RoundTrip({0x05, 0, 0, 0, 1}, 33280), LINK_OK);
    EXPECT_EQ(Received(), answer);
    if (!c.blocks.empty()) {
      EXPECT_EQ(rpc_.BlockLog(), c.blocks);
    }
    // The byte right behind the answer is untouched. For the largest answer this is the first
    // guard byte beyond the capacity.
    EXPECT_EQ(buffer_[received_], 0xEE);
  }
  // The logs are cleared at the start of each case, so this counts the largest answer alone:
  // 33,280 bytes are 32 full blocks and one of 512.
  EXPECT_EQ(rpc_.BlockLog().size(), 33u);
}

TEST_F(CarriageTest, BlockRequestsCarryTheBlockNumber) {
  handler_.Queue(Counting(3000));
  ASSERT_EQ(RoundTrip({0x0D}, 33280), LINK_OK);
  std::vector<std::vector<uint8_t>> asked;
  for (const vcisim::Request& request : sim_->Requests()) {
    if (request.command == CMD_RPC_RECEIVE) asked.push_back(request.data);
  }
  // The number travels as two bytes with the high one first. 3,000 bytes need three blocks: 1,024,
  // 1,024 and 952.
  EXPECT_EQ(asked, (std::vector<std::vector<uint8_t>>{{0, 0}, {0, 1}, {0, 2}}));
}

TEST_F(CarriageTest, NotReadyBlocksAreAskedForAgainWithoutCountingAFailure) {
  // The handler is not ready eight times, then every block is "not ready"
  // six times: far more than five failures would allow.
  handler_.Queue(Counting(2100), 8);
  rpc_.SetNotReadyBeforeEachBlock(6);
  EXPECT_EQ(RoundTrip({0x05}, 33280), LINK_OK);
  EXPECT_EQ(Received(), Counting(2100));
  EXPECT_EQ(handler_.NotReadyAnswers(), 8u);
  // The block log counts the requests answered with "not ready" too. Eight go to the waiting
  // handler, then each of the three blocks (1,024, 1,024 and 52 bytes) takes six refusals and one
  // delivery: 8 + 21 = 29.
  EXPECT_EQ(rpc_.BlockLog().size(), 8u + 3 * 7u);
}

// A clock that moves 10 ms each time it is read, so a run of answers that
// come at once still takes time on it.
class SteppingClock : public Clock {
 public:
  // The step is added atomically, so threads that read the clock at the same moment do not lose
  // each other's steps.
  uint32_t NowMs() override { return now_ += 10; }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  // Gives 1 ms for a wait of whatever length, so long time-outs on this clock cost almost no real
  // time.
  uint32_t RealMs(uint32_t) override { return 1; }

 private:
  std::atomic<uint32_t> now_{1000};
};

// A VCI that keeps answering "not ready" counts as silent once that has
// gone on longer than the silence time-out plus the call's own time-out;
// until then it is asked again.
TEST_F(CarriageTest, NotReadyAnswersEndAfterTheSilenceTimeOutPlusTheCallsOwn) {
  struct Case {
    const char* name;
    unsigned not_ready;
    uint32_t call_timeout_ms;
    uint8_t status;
  };
  // UINT_MAX stands for a handler that does not become ready within the test. The last case is
  // granted 60 seconds on top of the silence time-out, enough for 1,000 "not ready" answers.
  const Case cases[] = {
      {"never ready, no time-out", UINT_MAX, 0, LINK_NO_ANSWER},
      {"never ready, 100 ms", UINT_MAX, 100, LINK_NO_ANSWER},
      {"never ready, 2 s", UINT_MAX, 2000, LINK_NO_ANSWER},
      {"ready within a long time-out", 1000, 60000, LINK_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh clock. The override is declared after it and so is removed before the
    // clock is destroyed.
    SteppingClock stepping;
    ClockOverride use_stepping(stepping);
    handler_.Queue(Counting(13), c.not_ready);
    // The handler's counter runs on from case to case, so the last case compares the difference
    // and not the total.
    const unsigned answered_before = handler_.NotReadyAnswers();
    call_timeout_ms_ = c.call_timeout_ms;
    const uint32_t start = stepping.NowMs();
    EXPECT_EQ(RoundTrip({0x05}, 33280), c.status);
    const uint32_t elapsed = stepping.NowMs() - start;
    if (c.status == LINK_NO_ANSWER) {
      // The call must not give up before the sum of both time-outs, and must give up within a
      // second after it. With 2,000 ms for the call, that is between 2,000 and 3,000 ms beyond the
      // silence time-out.
      EXPECT_GT(elapsed, kDefaultAnswerTimeoutMs + c.call_timeout_ms);
      EXPECT_LT(elapsed, kDefaultAnswerTimeoutMs + c.call_timeout_ms + 1000);
    } else {
      EXPECT_EQ(Received(), Counting(13));
      EXPECT_EQ(handler_.NotReadyAnswers() - answered_before, c.not_ready);
      EXPECT_GT(elapsed, kDefaultAnswerTimeoutMs) << "longer than a silent VCI is granted";
    }
  }
}

TEST_F(CarriageTest, AFailedExchangeAsksForTheSameBlockAgainUpToFiveTimes) {
  handler_.Queue(Counting(1500));
  // Four failed exchanges of one request each are still made good, and the answer arrives
  // complete. Five in the second half end it with the VCI's own status 0xFD, before a block has
  // arrived, so the received length is zero.
  for (int i = 0; i < 4; ++i) sim_->InjectFault(CMD_RPC_RECEIVE, {vcisim::FaultKind::kStatus, 0xFD, 1});
  EXPECT_EQ(RoundTrip({0x05}, 33280), LINK_OK);
  EXPECT_EQ(Received(), Counting(1500));

  handler_.Queue(Counting(1500));
  for (int i = 0; i < 5; ++i) sim_->InjectFault(CMD_RPC_RECEIVE, {vcisim::FaultKind::kStatus, 0xFD, 1});
  EXPECT_EQ(RoundTrip({0x05}, 33280), 0xFD);
  EXPECT_EQ(received_, 0);
}

struct FaultCase {
  const char* name;
  uint32_t block;
  BlockFault fault;
  uint8_t status;
  size_t kept;  // payload bytes that stay in the buffer
};

// Shows what each faulty block leaves behind in an answer of 2,500 bytes. Status 0xFF in block 1
// still lets its bytes count, giving 2 * 1,024 = 2,048; 0x71 drops them, leaving 1,024, and is
// reported as 0xFF. A block with fewer than two bytes has no complete header and is a short
// answer.
TEST_F(CarriageTest, BlockFaultsEndTheAnswer) {
  const FaultCase cases[] = {
      {"block status 0xFF keeps its bytes", 1, {BlockFault::Kind::kStatus, 0xFF}, 0xFF, 2048},
      {"block status 0x71 keeps only the blocks before it", 1, {BlockFault::Kind::kStatus, 0x71}, 0xFF, 1024},
      {"no header at all", 0, {BlockFault::Kind::kNoHeader, 0}, LINK_SHORT_ANSWER, 0},
      {"one byte of header", 2, {BlockFault::Kind::kNoHeader, 1}, LINK_SHORT_ANSWER, 2048},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> answer = Counting(2500);
    handler_.Queue(answer);
    rpc_.InjectBlockFault(c.block, c.fault);
    EXPECT_EQ(RoundTrip({0x05}, 33280), c.status);
    EXPECT_EQ(Received(), std::vector<uint8_t>(answer.begin(), answer.begin() + static_cast<ptrdiff_t>(c.kept)));
  }
}

TEST_F(CarriageTest, AnAnswerLargerThanTheBufferIsCutAtItsEndAndFails) {
  // 8,082 bytes is the answer buffer of PassThruConnect and PassThruDisconnect.
  handler_.Queue(Counting(9000));
  EXPECT_EQ(RoundTrip({0x03}, 8082), 0xFF);
  EXPECT_EQ(received_, 8082);
  // The pattern does not depend on the length, so Counting(8082) equals the first 8,082 bytes of
  // the queued 9,000.
  EXPECT_EQ(Received(), std::vector<uint8_t>(Counting(8082)));
  EXPECT_EQ(buffer_[8082], 0xEE);
  // No block past the one that overflowed was asked for.
  EXPECT_EQ(rpc_.BlockLog().back(), 7u);

  // An answer that fills the buffer exactly still fits.
  rpc_.ClearLogs();
  handler_.Queue(Counting(8082));
  EXPECT_EQ(RoundTrip({0x03}, 8082), LINK_OK);
  EXPECT_EQ(Received(), Counting(8082));
}

TEST_F(CarriageTest, AnAnswerAskedForBeforeAnyRequestFails) {
  uint8_t buffer[16];
  uint16_t received = 7;
  EXPECT_EQ(carriage_.RpcReceivePayload(buffer, sizeof buffer, received, 0), 0xFF);
  // The length is set to zero on failure and does not keep the 7 it came in with.
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace tarvik::testing
