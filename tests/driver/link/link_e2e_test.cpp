// The link against the VCI simulator over a real pseudo-terminal, through the
// serial transport as the library opens it. A scaled clock makes the seven
// seconds of answer silence pass in a few hundred real milliseconds.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/link/link.h"
#include "driver/transport/serial_port.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clocks.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::testing {
namespace {

using vcisim::Fault;
using vcisim::FaultKind;
using vcisim::PollStep;
using vcisim::Reply;
using vcisim::Request;

// 7000 ms of answer silence last 350 real ms.
constexpr uint32_t kScale = 20;
// Trickle gaps in real milliseconds, 150 ms clear of the 350 ms silence limit
// either way so a loaded machine cannot tip them over.
constexpr uint32_t kTrickleUnderMs = 200;
// On the scaled clock a gap of 200 real ms lasts 4,000 ms and one of 500 lasts 10,000, on either
// side of the 7,000 ms limit.
constexpr uint32_t kTrickleOverMs = 500;

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

// Runs the link, its serial transport and the simulator together in a scratch directory that both
// sides find the port in. The clock override is declared before the simulator and the link, so the
// scaled clock stays in place until both are gone.
class LinkE2eTest : public ::testing::Test {
 protected:
  LinkE2eTest() {
    ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1);
    vcisim::Options options;
    options.com_dir = com_dir_.path();
    sim_ = std::make_unique<vcisim::Simulator>(options);
    sim_->Start();
    // The transport is only attached here; SetUp opens it, after the directory is set and the
    // simulator has started.
    link_.AttachTransport(std::make_unique<SerialTransport>(1));
  }

  // Opening is checked here and not in the constructor, because a fatal ASSERT needs a function
  // that returns void. If it fails, GoogleTest skips the test body.
  void SetUp() override { ASSERT_TRUE(link_.Transport()->Open()); }

  ~LinkE2eTest() override {
    // The link lets go of its port before the simulator stops. The bad frame count is read after
    // the stop and before the simulator is freed, so every test here also checks that the link
    // sent no malformed frame.
    link_.DetachTransport();
    sim_->Stop();
    EXPECT_EQ(sim_->BadFrames(), 0u);
    sim_.reset();
    ::unsetenv("TARVIK_COM_DIR");
  }

  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> commands;
    for (const Request& request : sim_->Requests()) commands.push_back(request.command);
    return commands;
  }

  ScaledClock clock_{kScale};
  ClockOverride clock_override_{clock_};
  ScratchDir com_dir_;
  std::unique_ptr<vcisim::Simulator> sim_;
  Link link_;
};

TEST_F(LinkE2eTest, ShortFrameReachesTheVciByteForByte) {
  EXPECT_EQ(link_.Command(CMD_PING, nullptr, 0, 1).status, LINK_OK);
  const std::vector<Request> requests = sim_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw, (std::vector<uint8_t>{0x02, 0x10, 0x00, 0x10, 0x03}));
}

TEST_F(LinkE2eTest, LongFrameReachesTheVciByteForByte) {
  sim_->SetHandler(CMD_IMAGE_BLOCK, [](const Request&) { return Reply::Ok(); });
  const std::vector<uint8_t> data = Counting(1028);
  EXPECT_EQ(link_.CommandLong(CMD_IMAGE_BLOCK, data.data(), data.size()).status, LINK_OK);
  const std::vector<Request> requests = sim_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].long_frame);
  EXPECT_EQ(requests[0].data, data);
  // The frame adds seven bytes to the 1,028 of data. The length stands in the third and fourth
  // bytes, 0x0404 = 1,028.
  ASSERT_EQ(requests[0].raw.size(), 1035u);
  EXPECT_EQ(std::vector<uint8_t>(requests[0].raw.begin(), requests[0].raw.begin() + 5),
            (std::vector<uint8_t>{0x02, 0xAA, 0x04, 0x04, 0xA0}));
}

TEST_F(LinkE2eTest, AnswersWithAndWithoutLength) {
  sim_->SetHandler(CMD_IDENTIFY, [](const Request&) { return Reply::Ok({0x41, 0x42, 0x43}); });
  sim_->SetHandler(CMD_STATE, [](const Request&) { return Reply::Status(0x05); });
  const LinkAnswer with = link_.Command(CMD_IDENTIFY, nullptr, 0, 1);
  ASSERT_EQ(with.status, LINK_OK);
  ASSERT_NE(with.data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(with.data, with.data + with.length), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
  // An answer that is a bare status has no data: the link hands the VCI's 0x05 to the caller
  // unchanged and leaves the pointer null.
  const LinkAnswer without = link_.Command(CMD_STATE, nullptr, 0, 1);
  EXPECT_EQ(without.status, 0x05);
  EXPECT_EQ(without.data, nullptr);
}

// 1,024 does not fit in a length of one byte, which ends at 255, so the answer has to be read by a
// call that expects a wide length.
TEST_F(LinkE2eTest, TwoByteLengthCarries1024Bytes) {
  const std::vector<uint8_t> block = Counting(1024);
  sim_->SetHandler(CMD_RPC_RECEIVE, [&block](const Request&) { return Reply::Ok(block); });
  const uint8_t number[] = {0x00, 0x01};
  const LinkAnswer answer = link_.CommandWide(CMD_RPC_RECEIVE, number, sizeof number);
  ASSERT_EQ(answer.status, LINK_OK);
  ASSERT_NE(answer.data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(answer.data, answer.data + answer.length), block);
}

TEST_F(LinkE2eTest, LoopBackOfALongRequest) {
  const std::vector<uint8_t> data = Counting(1024);
  // No handler is set here, since the simulator returns the data of this command by itself. Both
  // the request and the answer need the two-byte length.
  const LinkAnswer answer = link_.CommandLongWide(CMD_LINK_TEST, data.data(), data.size());
  ASSERT_EQ(answer.status, LINK_OK);
  ASSERT_NE(answer.data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(answer.data, answer.data + answer.length), data);
}

TEST_F(LinkE2eTest, NoiseBeforeTheAnswerIsSkipped) {
  sim_->InjectFault(CMD_PING, Fault{FaultKind::kNoiseBefore, 40});
  EXPECT_EQ(link_.Command(CMD_PING, nullptr, 0, 1).status, LINK_OK);
  // A single request shows that the answer was found behind the 40 bytes of noise, and not gained
  // by sending again.
  EXPECT_EQ(Commands(), std::vector<uint8_t>{CMD_PING});
}

TEST_F(LinkE2eTest, WrongEndByteEndsByTimeOut) {
  sim_->InjectFault(CMD_PING, Fault{FaultKind::kBadEndByte});
  const uint32_t start = clock_.NowMs();
  EXPECT_EQ(link_.Command(CMD_PING, nullptr, 0, 1).status, LINK_NO_ANSWER);
  // The answer with the wrong end byte is not accepted, and the link goes on waiting for a good
  // one until the silence time-out has run out.
  EXPECT_GE(clock_.NowMs() - start, kDefaultAnswerTimeoutMs);
}

TEST_F(LinkE2eTest, TrickleJustUnderTheSilenceTimeCompletes) {
  sim_->InjectFault(CMD_PING, Fault{FaultKind::kTrickle, kTrickleUnderMs});
  const uint32_t start = clock_.NowMs();
  EXPECT_EQ(link_.Command(CMD_PING, nullptr, 0, 1).status, LINK_OK);
  // The time-out limits the gap between bytes and not the whole answer: two gaps of 4,000 ms
  // already exceed 7,000 ms, yet the command succeeds.
  EXPECT_GT(clock_.NowMs() - start, kDefaultAnswerTimeoutMs);  // longer in all than one silence
}

TEST_F(LinkE2eTest, TrickleJustOverTheSilenceTimeFails) {
  sim_->InjectFault(CMD_PING, Fault{FaultKind::kTrickle, kTrickleOverMs});
  EXPECT_EQ(link_.Command(CMD_PING, nullptr, 0, 1).status, LINK_NO_ANSWER);
}

TEST_F(LinkE2eTest, WrongEchoWithOneSendIsNoAnswerWithoutRepeatRequest) {
  // The fault stays in force with its count of -1. The last argument of Command allows one send,
  // and an answer with the wrong echo does not lead to CMD_REPEAT as silence does.
  sim_->InjectFault(CMD_PING, Fault{FaultKind::kWrongEcho, 0, -1});
  EXPECT_EQ(link_.Command(CMD_PING, nullptr, 0, 1).status, LINK_NO_ANSWER);
  EXPECT_EQ(Commands(), std::vector<uint8_t>{CMD_PING});
}

TEST_F(LinkE2eTest, WrongEchoWithTwoSendsSendsTheRequestOnceMore) {
  // Without a count the fault hits one request only, so the second send gets a proper answer.
  sim_->InjectFault(CMD_PING, Fault{FaultKind::kWrongEcho});
  EXPECT_EQ(link_.Command(CMD_PING, nullptr, 0, 2).status, LINK_OK);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{CMD_PING, CMD_PING}));
}

TEST_F(LinkE2eTest, SilentAnswerIsAskedForAgain) {
  sim_->SetHandler(CMD_STATE, [](const Request&) { return Reply::Ok({0x00, 0x4F, 0x4B}); });
  sim_->InjectFault(CMD_STATE, Fault{FaultKind::kSilent});
  const LinkAnswer answer = link_.Command(CMD_STATE, nullptr, 0, 1);
  ASSERT_EQ(answer.status, LINK_OK);
  EXPECT_EQ(std::vector<uint8_t>(answer.data, answer.data + answer.length), (std::vector<uint8_t>{0x00, 0x4F, 0x4B}));
  // CMD_REPEAT fetches the lost answer without sending the command itself a second time. This
  // happens even though one send was allowed, so it does not count as a send.
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{CMD_STATE, CMD_REPEAT}));
}

// For these three commands silence is final, unlike for CMD_STATE in the test above. The request
// log is cleared for each command, so a stray CMD_REPEAT would show up next to it.
TEST_F(LinkE2eTest, PingModeAndResetAreNeverAskedForAgain) {
  for (const uint8_t command : {CMD_PING, CMD_SET_MODE, CMD_RESET}) {
    sim_->ClearRequests();
    sim_->SetHandler(command, [](const Request&) { return Reply::Ok(); });
    sim_->InjectFault(command, Fault{FaultKind::kSilent});
    const uint8_t mode = 1;
    // Only CMD_SET_MODE carries the mode byte; the other two are sent with length zero, so the
    // pointer does not matter for them.
    EXPECT_EQ(link_.Command(command, &mode, command == CMD_SET_MODE ? 1 : 0, 1).status, LINK_NO_ANSWER)
        << "command " << int{command};
    EXPECT_EQ(Commands(), std::vector<uint8_t>{command}) << "command " << int{command};
  }
}

TEST_F(LinkE2eTest, PendingCommandIsPolledWhileTheVciReportsProgress) {
  sim_->SetHandler(CMD_IMAGE_CHECK, [](const Request&) {
    // Three steps report progress with 1 and the fourth ends the command with 0 and the data,
    // which makes the four polls counted below.
    return Reply::Pending({PollStep{1, {}}, PollStep{1, {}}, PollStep{1, {}}, PollStep{0, {0x07, 0x08}}});
  });
  const LinkAnswer answer = link_.ExchangePending(CMD_IMAGE_CHECK, nullptr, 0);
  ASSERT_EQ(answer.status, LINK_OK);
  ASSERT_NE(answer.data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(answer.data, answer.data + answer.length), (std::vector<uint8_t>{0x07, 0x08}));
  EXPECT_EQ(sim_->RequestCount(CMD_POLL), 4u);
}

TEST_F(LinkE2eTest, PendingCommandFailsWhenTheVciReportsFF) {
  sim_->SetHandler(CMD_IMAGE_CHECK, [](const Request&) {
    return Reply::Pending({PollStep{1, {}}, PollStep{1, {}}, PollStep{0xFF, {}}});
  });
  const LinkAnswer answer = link_.ExchangePending(CMD_IMAGE_CHECK, nullptr, 0);
  // The 0xFF from the VCI reaches the caller as LINK_POLL_FAILED, and polling stops at that third
  // step.
  EXPECT_EQ(answer.status, LINK_POLL_FAILED);
  EXPECT_EQ(answer.data, nullptr);
  EXPECT_EQ(sim_->RequestCount(CMD_POLL), 3u);
}

}  // namespace
}  // namespace tarvik::testing
