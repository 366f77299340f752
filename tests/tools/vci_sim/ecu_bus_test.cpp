// The car's ECUs through the engine: functional requests answered by every
// ECU, physical ones by one, 29-bit addresses, negative answers and
// silence, the K-line communication services, and a session's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/tools/vci_sim/engine_test_support.h"

namespace tarvik::testing {
namespace {

// Sends requests to the simulated ECUs through the engine and compares the raw bus messages that
// come back. A test starts the engine, opens a channel with a filter, writes a frame, moves the
// test clock and then reads; answers appear only as that clock advances, so the timing checks are
// exact. CAN frames here are a four-byte identifier followed by the payload, which this helper
// joins, while K-line messages carry their addresses in their own header.
Bytes Frame(uint32_t id, const Bytes& payload) {
  Bytes frame = IdBytes(id);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

class EcuBusTest : public EngineTest {
 protected:
  // A CAN channel that receives every ECU answer (0x7E8-0x7EF, or the 29-bit
  // 0x18DAF1xx).
  uint32_t CanChannel(bool extended = false) {
    const uint32_t channel = Connect(CAN, extended ? CAN_29BIT_ID : 0);
    // Cleared mask bits are ignored. 0xFFFFFFF8 frees the low three, which passes 0x7E8 to 0x7EF;
    // 0x1FFFFF00 frees the low byte, where the answering ECU's address stands.
    const Bytes mask = extended ? IdBytes(0x1FFFFF00) : IdBytes(0xFFFFFFF8);
    const Bytes pattern = extended ? IdBytes(0x18DAF100) : IdBytes(0x7E8);
    EXPECT_EQ(Status(PayloadBuilder()
                         .U8(9)
                         .U32(channel)
                         .U32(PASS_FILTER)
                         .Message(CAN, 0, 0, 0, mask)
                         .Message(CAN, 0, 0, 0, pattern)),
              STATUS_NOERROR);
    return channel;
  }
  // An ISO14230 channel whose fast init woke the engine (0x10), with a filter
  // that passes what is addressed to the tester (0xF1).
  void StartKLine(uint32_t& channel) {
    channel = Connect(ISO14230, 0, 10400);
    AnswerReader started =
        Call(PayloadBuilder().U8(14).U32(channel).U32(FAST_INIT).Message(ISO14230, 0, 0, 0, {0xC1, 0x10, 0xF1, 0x81}));
    ASSERT_EQ(started.U32(), STATUS_NOERROR);
    // The low bits of 0x83 give three data bytes, sent to 0xF1 from 0x10. 0xC1 is the request's
    // 0x81 plus 0x40, the mark of a positive answer.
    EXPECT_EQ(started.Message().data, (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    // The mask skips the format byte and compares only the second, the target address, so messages
    // of any length pass if they are meant for 0xF1.
    ASSERT_EQ(Status(PayloadBuilder()
                         .U8(9)
                         .U32(channel)
                         .U32(PASS_FILTER)
                         .Message(ISO14230, 0, 0, 0, {0x00, 0xFF})
                         .Message(ISO14230, 0, 0, 0, {0x00, 0xF1})),
              STATUS_NOERROR);
  }
  // Writes one frame and returns what came back within 50 ms.
  std::vector<vcisim::WireMessage> Exchange(uint32_t channel, const Bytes& frame, uint32_t tx_flags = 0) {
    // The write has a timeout of 0, so it returns before the ECU answers; the answer needs the
    // clock to move.
    EXPECT_EQ(Status(WriteRequest(channel, 0, CAN, frame, tx_flags)), STATUS_NOERROR);
    clock_.AdvanceMs(50);
    return ReadAll(channel);
  }
};

TEST_F(EcuBusTest, RequestsReachTheEcusTheyAreAddressedTo) {
  Start();
  const uint32_t channel = CanChannel();
  struct RequestCase {
    const char* name;
    Bytes frame;
    // A set, because the order in which the ECUs answer a functional request is not part of the
    // check.
    std::set<Bytes> answers;
  };
  // The first payload byte is the length, and a positive answer repeats the service plus 0x40:
  // 0x01 gives 0x41. After PID 0x00 come four bytes with one bit per supported PID, highest bit
  // first: the transmission's 0x80 0x08 means PIDs 0x01 and 0x0D. Service 0x2E is refused with
  // 0x7F and code 0x11 when sent to one ECU, but met with silence when sent to all, so a tester is
  // not flooded with refusals.
  const std::vector<RequestCase> cases = {
      {"functional: engine and transmission answer",
       Frame(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}),
       {Frame(0x7E8, {0x06, 0x41, 0x00, 0x98, 0x3B, 0x80, 0x13, 0x00}),
        Frame(0x7E9, {0x06, 0x41, 0x00, 0x80, 0x08, 0x00, 0x00, 0x00})}},
      {"functional, a PID only the engine has", Frame(0x7DF, {0x02, 0x01, 0x33, 0, 0, 0, 0, 0}),
       {Frame(0x7E8, {0x03, 0x41, 0x33, 101, 0, 0, 0, 0})}},
      {"physical to the transmission", Frame(0x7E1, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}),
       {Frame(0x7E9, {0x06, 0x41, 0x00, 0x80, 0x08, 0x00, 0x00, 0x00})}},
      {"physical, a service the ECU lacks", Frame(0x7E0, {0x03, 0x2E, 0xF1, 0x90, 0, 0, 0, 0}),
       {Frame(0x7E8, {0x03, 0x7F, 0x2E, 0x11, 0, 0, 0, 0})}},
      {"functional, a service no ECU has: silence", Frame(0x7DF, {0x03, 0x2E, 0xF1, 0x90, 0, 0, 0, 0}), {}},
      {"UDS tester present, functional: both answer", Frame(0x7DF, {0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}),
       {Frame(0x7E8, {0x02, 0x7E, 0x00, 0, 0, 0, 0, 0}), Frame(0x7E9, {0x02, 0x7E, 0x00, 0, 0, 0, 0, 0})}},
      {"nobody at 0x7E2", Frame(0x7E2, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}), {}},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<Bytes> answers;
    for (const vcisim::WireMessage& message : Exchange(channel, c.frame)) answers.insert(message.data);
    EXPECT_EQ(answers, c.answers);
  }
}

TEST_F(EcuBusTest, TwentyNineBitAddressesCarryEachEcusAddress) {
  Start();
  const uint32_t channel = CanChannel(true);
  std::set<Bytes> answers;
  for (const auto& message : Exchange(channel, Frame(0x18DB33F1, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}), CAN_29BIT_ID)) {
    // Only the four identifier bytes are kept, since this part is about who answers and not what.
    answers.insert(Bytes(message.data.begin(), message.data.begin() + 4));
  }
  // Target and source swap places in an answer: a request from 0xF1 comes back as 0x18DAF1
  // followed by the ECU's own address, 0x10 or 0x18.
  EXPECT_EQ(answers, (std::set<Bytes>{IdBytes(0x18DAF110), IdBytes(0x18DAF118)}));
  const auto physical = Exchange(channel, Frame(0x18DA18F1, {0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}), CAN_29BIT_ID);
  ASSERT_EQ(physical.size(), 1u);
  EXPECT_EQ(physical[0].data, Frame(0x18DAF118, {0x02, 0x7E, 0x00, 0, 0, 0, 0, 0}));
  EXPECT_EQ(physical[0].rx_status, static_cast<uint32_t>(CAN_29BIT_ID));
}

TEST_F(EcuBusTest, KLineCommunicationServicesAndStop) {
  Start();
  uint32_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartKLine(channel));
  struct Step {
    const char* name;
    Bytes request;
    std::vector<Bytes> answers;
  };
  // The steps share one K-line session and their order matters: stop communication puts the engine
  // to sleep, and the last step relies on that.
  const std::vector<Step> steps = {
      {"timing limits, physical", {0x82, 0x10, 0xF1, 0x83, 0x00}, {{0x87, 0xF1, 0x10, 0xC3, 0x00, 0x00, 0x3C, 0x00, 0x50, 0x00}}},
      {"tester present", {0x81, 0x10, 0xF1, 0x3E}, {{0x81, 0xF1, 0x10, 0x7E}}},
      {"start communication again", {0x81, 0x10, 0xF1, 0x81}, {{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}}},
      {"a UDS service on the K-line, physical", {0x82, 0x10, 0xF1, 0x10, 0x03}, {{0x83, 0xF1, 0x10, 0x7F, 0x10, 0x11}}},
      {"the same, functional: silence", {0xC2, 0x33, 0xF1, 0x10, 0x03}, {}},
      {"stop communication", {0x81, 0x10, 0xF1, 0x82}, {{0x81, 0xF1, 0x10, 0xC2}}},
      {"asleep afterwards", {0xC2, 0x33, 0xF1, 0x01, 0x00}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(Status(WriteRequest(channel, 0, ISO14230, step.request)), STATUS_NOERROR);
    clock_.AdvanceMs(200);
    std::vector<Bytes> answers;
    for (const vcisim::WireMessage& message : ReadAll(channel)) answers.push_back(message.data);
    EXPECT_EQ(answers, step.answers);
  }
}

TEST_F(EcuBusTest, KLineAnswersWaitForTheP2MinInForce) {
  Start();
  uint32_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartKLine(channel));
  // P2min 0, the rest as before.
  // The request goes P3_MIN (110 ms) after the init; P2min counts from its
  // end (ten bytes and the checksum).
  ASSERT_EQ(Status(WriteRequest(channel, 0, ISO14230, {0x87, 0x10, 0xF1, 0x83, 0x03, 0x00, 0x02, 0x6E, 0x14, 0x0A})),
            STATUS_NOERROR);
  // Ends one microsecond before the answer is due, so the Advance(1) that follows pins the limit
  // exactly.
  clock_.Advance(110000 + vcisim::KLineMicros(11, 10400) + 24999);
  EXPECT_TRUE(ReadAll(channel).empty()) << "the default P2min, 25 ms, still holds for this answer";
  clock_.Advance(1);
  const std::vector<vcisim::WireMessage> set = ReadAll(channel);
  ASSERT_EQ(set.size(), 1u);
  // The answer that accepts new limits still goes out under the old ones; they apply from the next
  // request on.
  EXPECT_EQ(set[0].data, (Bytes{0x82, 0xF1, 0x10, 0xC3, 0x03}));
  ASSERT_EQ(Status(WriteRequest(channel, 0, ISO14230, {0x81, 0x10, 0xF1, 0x3E})), STATUS_NOERROR);
  // Long enough for the 110 ms gap and the bytes themselves, but not for another 25 ms: 110 + 25 =
  // 135. An answer within 130 ms therefore proves the new P2min.
  clock_.AdvanceMs(130);
  EXPECT_EQ(ReadAll(channel).size(), 1u) << "P3_MIN after the last answer, then with P2min 0 the answer at once";
}

TEST_F(EcuBusTest, ANewSessionFindsNothingOfTheOldOne) {
  Start();
  const uint32_t can = Connect(CAN);
  Connect(ISO14230, 0, 10400);
  ASSERT_EQ(Status(PayloadBuilder().U8(11).U32(15).U32(5000)), STATUS_NOERROR);
  // A channel number that was never given out, used to leave an error text behind for EndSession
  // to clear.
  ASSERT_EQ(Status(ReadRequest(can + 7, 1, 0)), ERR_INVALID_CHANNEL_ID);
  EXPECT_FALSE(LastError().empty());
  // Passed to the engine without waiting for its answer, so the session ends with a read still
  // pending.
  engine_->Accept(ReadRequest(can, 1, 1000));
  EXPECT_FALSE(Poll()) << "a read waits";

  engine_->EndSession();
  EXPECT_EQ(LastError(), "") << "the last error went with the session";
  EXPECT_EQ(Status(ReadRequest(can, 1, 0)), ERR_INVALID_CHANNEL_ID);
  EXPECT_EQ(Connect(ISO9141, 0, 10400), 1u) << "the K-line pins are free and numbering starts again";
  EXPECT_EQ(Connect(CAN), 2u);
  // Asks for voltage on another pin, 12, so that a setting left over on 15 would show.
  EXPECT_EQ(Status(PayloadBuilder().U8(11).U32(12).U32(5000)), STATUS_NOERROR)
      << "no programming voltage is left on pin 15";
}

TEST_F(EcuBusTest, BroadcastFramesComeOnlyWhenAskedForAndMove) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    vcisim::EngineOptions options;
    if (asked) options.broadcast = vcisim::DefaultBroadcast();
    Start(options);
    const uint32_t channel = Connect(CAN);
    // With an all-zero mask no identifier bit is compared, so every frame passes.
    ASSERT_EQ(Status(PayloadBuilder()
                         .U8(9)
                         .U32(channel)
                         .U32(PASS_FILTER)
                         .Message(CAN, 0, 0, 0, IdBytes(0))
                         .Message(CAN, 0, 0, 0, IdBytes(0))),
              STATUS_NOERROR);
    clock_.AdvanceMs(1000);
    std::map<uint32_t, std::vector<Bytes>> seen;
    // Reads until a round comes back empty, so that the counts below cover the whole second.
    for (std::vector<vcisim::WireMessage> read = ReadAll(channel); !read.empty(); read = ReadAll(channel)) {
      for (const vcisim::WireMessage& message : read) {
        // The low two of the four identifier bytes are enough for an 11-bit identifier.
        const uint32_t id = uint32_t{message.data[2]} << 8 | message.data[3];
        seen[id].push_back(Bytes(message.data.begin() + 4, message.data.end()));
      }
    }
    if (!asked) {
      EXPECT_TRUE(seen.empty()) << "a quiet bus unless asked";
      continue;
    }
    ASSERT_EQ(seen[0x0C9].size(), 100u) << "every 10 ms";
    ASSERT_EQ(seen[0x3E9].size(), 10u) << "every 100 ms";
    ASSERT_EQ(seen[0x4C1].size(), 1u) << "every second";
    EXPECT_EQ(seen[0x0C9][0][7], 0);
    EXPECT_EQ(seen[0x0C9][1][7], 1) << "a rolling counter";
    // The counter has 16 values, 0 to 15, so the frame at index 16 is back at 0.
    EXPECT_EQ(seen[0x0C9][16][7], 0) << "counting to 15";
    EXPECT_NE(seen[0x0C9][0][1], seen[0x0C9][99][1]) << "the engine speed moves";
    EXPECT_NE(seen[0x3E9][0][0], seen[0x3E9][9][0]) << "the vehicle speed moves";
  }
}

TEST_F(EcuBusTest, WaitFramesAndSlowConsecutiveFrames) {
  vcisim::EngineOptions options;
  options.ecu.wait_frames = 2;
  options.ecu.wait_gap_us = 50000;
  options.ecu.answer_st_min = 20;
  Start(options);
  const uint32_t channel = Connect(ISO15765);
  ASSERT_EQ(Status(FlowControlFilterRequest(channel, 0x7E8, 0x7E0)), STATUS_NOERROR);
  // Nine bytes: a first frame, then the ECU's flow control.
  const Bytes request = Frame(0x7E0, {0x22, 0xF1, 0x90, 0xF1, 0x89, 0xF1, 0x87, 0xF1, 0x8C});

  // Uses Accept because the write has to wait for the ECU's flow control, and the clock must move
  // in the meantime.
  engine_->Accept(WriteRequest(channel, 1000, ISO15765, request));
  clock_.AdvanceMs(1000);
  std::optional<Bytes> refused = Poll();
  ASSERT_TRUE(refused);
  EXPECT_EQ(AnswerReader(*refused).U32(), ERR_TIMEOUT) << "ISO15765_WFT_MAX 0 tolerates no WAIT frame";
  // Empties the channel, so that messages from the failed attempt are not counted with the second
  // one.
  ReadAll(channel);

  ASSERT_EQ(Status(SetConfigRequest(channel, {{ISO15765_WFT_MAX, 2}})), STATUS_NOERROR);
  engine_->Accept(WriteRequest(channel, 1000, ISO15765, request));
  // Two waits of 50 ms end at 100 ms: at 99 ms the write is still held, and at 101 ms it is done.
  clock_.AdvanceMs(99);
  EXPECT_FALSE(Poll()) << "two WAIT frames 50 ms apart hold the request back";
  clock_.AdvanceMs(2);
  std::optional<Bytes> sent = Poll();
  ASSERT_TRUE(sent);
  EXPECT_EQ(AnswerReader(*sent).U32(), STATUS_NOERROR);
  // The answer's six gaps of 20 ms take 120 ms, which fits in this step.
  clock_.AdvanceMs(200);
  const std::vector<vcisim::WireMessage> got = ReadAll(channel);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].rx_status, static_cast<uint32_t>(START_OF_MESSAGE));
  EXPECT_EQ(got[2].rx_status, 0u);
  // The service byte is 0x22 + 0x40 = 0x62, followed by the first identifier asked for, 0xF190.
  EXPECT_EQ(Bytes(got[2].data.begin(), got[2].data.begin() + 7), Frame(0x7E8, {0x62, 0xF1, 0x90}));
  // Stamps are the frames' ends on the bus clock. Unpaced, the first frame
  // goes out in a burst (after the request's last frame, before the flow
  // control) that carries its stamp up to those frames' line time ahead.
  const uint64_t frame = vcisim::CanFrameMicros(vcisim::BusFrame{0x7E8, false, Bytes(8)}, 500000);
  // The start indication bears the first frame's time and the full message the last one's. Six
  // gaps of 20000 µs make 120000 µs, less three frame times for the early burst.
  EXPECT_GE(got[2].timestamp - got[1].timestamp, 20000u * 6 - 3 * frame) << "STmin 20 ms between the answer's frames";
}

}  // namespace
}  // namespace tarvik::testing
