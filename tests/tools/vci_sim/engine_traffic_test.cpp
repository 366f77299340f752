// Traffic through the engine: loopback, the ISO15765 session with the ECU
// (segmentation both ways, indications, flow control honoured), read and
// write time-outs, periodic messages and the K-line inits, all on the
// engine's clock moved by hand.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/vci_sim/engine_test_support.h"

namespace tarvik::testing {
namespace {

// Sends wire requests straight to the engine and checks status words, messages and their
// timestamps, often to the microsecond. Requests that finish at once go through Call or Status;
// those that wait are handed over with Accept, then the clock is moved and Poll shows whether the
// answer is there yet. Tests that depend on how long frames occupy the line mostly start the
// engine with pacing. Since no time passes unless a test moves the clock, the expected moments can
// be worked out from bit counts.
const std::string kVin = "WTVZZZ1K2TA000001";
const Bytes kEcuRequestId{0x00, 0x00, 0x07, 0xE0};
const Bytes kEcuAnswerId{0x00, 0x00, 0x07, 0xE8};

// Takes head by value, so the caller's constant identifiers stay as they are.
Bytes Join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// With pacing on, a frame has to take its time on the line before a waiting write is answered, as
// the first test shows.
vcisim::EngineOptions Paced() {
  vcisim::EngineOptions options;
  options.pacing = true;
  return options;
}

class EngineTrafficTest : public EngineTest {};

TEST_F(EngineTrafficTest, CanLoopbackEchoesTheFrameAsTransmitted) {
  Start(Paced());
  // Puts the start away from zero, so the stamp expected below, 1000142, also shows that stamps
  // follow the engine's clock and do not count from the connect.
  clock_.AdvanceMs(1000);
  const uint32_t channel = Connect(CAN);
  ASSERT_EQ(Status(SetConfigRequest(channel, {{LOOPBACK, 1}})), STATUS_NOERROR);
  const Bytes frame{0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x0D};

  // With a time-out the write is answered once the frame is on the bus:
  // 47 + 3 * 8 bits at 500 kbit/s.
  engine_->Accept(WriteRequest(channel, 100, CAN, frame));
  EXPECT_FALSE(Poll());
  // 71 bits at 2 us each, so 142 us.
  clock_.Advance(142);
  std::optional<Bytes> written = Poll();
  ASSERT_TRUE(written);
  AnswerReader write_answer(*written);
  EXPECT_EQ(write_answer.U32(), STATUS_NOERROR);
  EXPECT_EQ(write_answer.U32(), 1u);

  // Leaves time for the ECU's answer too, so that its absence is due to the missing filter and not
  // to an early look.
  clock_.AdvanceMs(1);
  const std::vector<vcisim::WireMessage> echoed = ReadAll(channel);
  ASSERT_EQ(echoed.size(), 1u) << "no pass filter yet, so the ECU's answer is not received";
  EXPECT_EQ(echoed[0].protocol, CAN);
  EXPECT_EQ(echoed[0].rx_status, TX_MSG_TYPE);
  EXPECT_EQ(echoed[0].data, frame);
  EXPECT_EQ(echoed[0].timestamp, 1000000u + 142);

  // A pass filter has a mask and a pattern but no third message, unlike a flow control filter.
  ASSERT_EQ(Status(PayloadBuilder().U8(9).U32(channel).U32(PASS_FILTER).Message(CAN, 0, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF}).Message(CAN, 0, 0, 0, kEcuAnswerId)),
            STATUS_NOERROR);
  ASSERT_EQ(Status(WriteRequest(channel, 0, CAN, frame)), STATUS_NOERROR);
  clock_.AdvanceMs(1);
  const std::vector<vcisim::WireMessage> both = ReadAll(channel);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].rx_status, TX_MSG_TYPE);
  EXPECT_EQ(both[1].rx_status, 0u);
  // Stops at the seventh byte: the speed value that comes next changes as the simulation runs.
  EXPECT_EQ(Bytes(both[1].data.begin(), both[1].data.begin() + 7), Join(kEcuAnswerId, {0x03, 0x41, 0x0D}));
  // Four identifier bytes and a full CAN frame of eight.
  EXPECT_EQ(both[1].data.size(), 12u) << "the ECU pads its frames";
}

TEST_F(EngineTrafficTest, Iso15765ReadsTheVinAsOneMessageAfterIndications) {
  struct AddressingCase {
    const char* name;
    uint32_t flags;
    uint32_t request_id;
    uint32_t answer_id;
  };
  // In the 29-bit pair the last two bytes swap between request and answer, because they are the
  // target and source addresses: 10 F1 out, F1 10 back.
  const AddressingCase cases[] = {
      {"11-bit", 0, 0x7E0, 0x7E8},
      {"29-bit", CAN_29BIT_ID, 0x18DA10F1, 0x18DAF110},
  };
  for (const AddressingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new engine, so the filter of the case before it cannot help this one.
    Start();
    const uint32_t channel = Connect(ISO15765, c.flags);
    // The 29-bit flag has to be given to the connect, the filter and the write alike.
    ASSERT_EQ(Status(FlowControlFilterRequest(channel, c.answer_id, c.request_id, c.flags)), STATUS_NOERROR);
    const Bytes request_id = IdBytes(c.request_id);
    const Bytes answer_id = IdBytes(c.answer_id);
    ASSERT_EQ(Status(WriteRequest(channel, 0, ISO15765, Join(request_id, {0x09, 0x02}), ISO15765_FRAME_PAD | c.flags)),
              STATUS_NOERROR);
    // Enough because this engine is not paced. With pacing, the 11-bit exchange takes at least
    // five frames of 222 us, 1110 us.
    clock_.AdvanceMs(1);
    const std::vector<vcisim::WireMessage> got = ReadAll(channel);
    ASSERT_EQ(got.size(), 3u);
    // The addressing flag shows in the receive status as well, so it is combined with the
    // indication's own flag; for 11-bit it adds nothing.
    EXPECT_EQ(got[0].rx_status, TX_INDICATION | c.flags);
    // Both indications carry the four identifier bytes and no data: the first that of the request,
    // the second that of the answer.
    EXPECT_EQ(got[0].data, request_id);
    EXPECT_EQ(got[1].rx_status, START_OF_MESSAGE | c.flags);
    EXPECT_EQ(got[1].data, answer_id);
    EXPECT_EQ(got[2].rx_status, c.flags);
    EXPECT_EQ(got[2].protocol, ISO15765);
    const Bytes vin(kVin.begin(), kVin.end());
    EXPECT_EQ(got[2].data, Join(answer_id, Join({0x49, 0x02, 0x01}, vin)));
  }
}

TEST_F(EngineTrafficTest, Iso15765WithoutAFlowControlFilterIsRefused) {
  Start();
  const uint32_t channel = Connect(ISO15765);
  EXPECT_EQ(Status(WriteRequest(channel, 0, ISO15765, Join(kEcuRequestId, {0x09, 0x02}))), ERR_NO_FLOW_CONTROL);
  EXPECT_EQ(LastError(), "No flow control filter for this message's identifier");
  // Its flow control identifier is 0x7E1, while the write below goes to 0x7E0.
  ASSERT_EQ(Status(FlowControlFilterRequest(channel, 0x7E8, 0x7E1)), STATUS_NOERROR);
  EXPECT_EQ(Status(WriteRequest(channel, 0, ISO15765, Join(kEcuRequestId, {0x09, 0x02}))), ERR_NO_FLOW_CONTROL)
      << "a filter for another identifier does not count";
  // There is still no filter for 0x7E0 here, so this status shows that the message's form is
  // checked before its filter. The wrong protocol below is likewise reported first.
  EXPECT_EQ(Status(WriteRequest(channel, 0, ISO15765, kEcuRequestId)), ERR_INVALID_MSG) << "no data after the header";
  EXPECT_EQ(Status(WriteRequest(channel, 0, CAN, Join(kEcuRequestId, {0x09, 0x02}))), ERR_MSG_PROTOCOL_ID);
}

// The stamp of the request's TxDone tells when the last consecutive frame ended, which reveals the
// pauses the engine made between frames.
TEST_F(EngineTrafficTest, SegmentedWriteHonoursTheEcusFlowControlOrTheChannelsOverride) {
  struct FlowCase {
    const char* name;
    uint8_t ecu_block_size;
    std::vector<std::pair<uint32_t, uint32_t>> config;
    uint32_t done_at;  // microseconds after the write
  };
  // 20 data bytes: a first frame and two consecutive frames of 8 bytes,
  // 111 bits (222 us) each at 500 kbit/s; the ECU's flow control frame too.
  const FlowCase cases[] = {
      {"the ECU's STmin of 10 ms before the second consecutive frame", 0, {}, 222 * 3 + 10000 + 222},
      {"STMIN_TX 0 overrides it", 0, {{STMIN_TX, 0}}, 222 * 4},
      {"the ECU's block size 1: a flow control before each consecutive frame", 1, {}, 222 * 5},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    vcisim::EngineOptions options = Paced();
    // The same in all cases, so the second one proves that the channel's STMIN_TX wins over what
    // the ECU asks for.
    options.ecu.st_min = 10;
    options.ecu.block_size = c.ecu_block_size;
    Start(options);
    const uint32_t channel = Connect(ISO15765);
    ASSERT_EQ(Status(FlowControlFilterRequest(channel, 0x7E8, 0x7E0)), STATUS_NOERROR);
    if (!c.config.empty()) {
      ASSERT_EQ(Status(SetConfigRequest(channel, c.config)), STATUS_NOERROR);
    }
    // The clock is not reset between cases, so times are taken relative to this.
    const uint64_t start = clock_.Peek();
    Bytes request{0x01, 0x00, 0x0C, 0x0D};
    // Fills up to exactly 20 bytes, the length the expected times are worked out for.
    request.resize(20, 0x05);
    ASSERT_EQ(Status(WriteRequest(channel, 0, ISO15765, Join(kEcuRequestId, request), ISO15765_FRAME_PAD)), STATUS_NOERROR);
    clock_.AdvanceMs(100);
    const std::vector<vcisim::WireMessage> got = ReadAll(channel);
    // The ECU's reply to this request may follow or not; the test looks at the first message
    // alone.
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].rx_status, TX_INDICATION);
    EXPECT_EQ(got[0].timestamp - start, c.done_at);
  }
}

TEST_F(EngineTrafficTest, SegmentedReceiveUsesTheChannelsBlockSizeAndStMin) {
  Start(Paced());
  const uint32_t channel = Connect(ISO15765);
  // A different STmin from the 0 that back-to-back frames would suggest: if the engine wrongly
  // applied these 5 ms within the exchange, the stamp below would be far too late.
  ASSERT_EQ(Status(SetConfigRequest(channel, {{ISO15765_BS, 1}, {ISO15765_STMIN, 5}})), STATUS_NOERROR);
  ASSERT_EQ(Status(FlowControlFilterRequest(channel, 0x7E8, 0x7E0)), STATUS_NOERROR);
  const uint64_t start = clock_.Peek();
  ASSERT_EQ(Status(WriteRequest(channel, 0, ISO15765, Join(kEcuRequestId, {0x09, 0x02}), ISO15765_FRAME_PAD)), STATUS_NOERROR);
  clock_.AdvanceMs(100);
  const std::vector<vcisim::WireMessage> got = ReadAll(channel);
  ASSERT_EQ(got.size(), 3u);
  // Request, first frame, our flow control, first consecutive frame, flow
  // control again (block size 1), second consecutive frame: six frames of
  // 222 us back to back, STmin not needed with one frame per block.
  EXPECT_EQ(got[2].timestamp - start, 222u * 6);
  // Four identifier bytes, 49 02 01 and 17 characters.
  EXPECT_EQ(got[2].data.size(), 24u);
}

TEST_F(EngineTrafficTest, ReadMsgsWaitsUntilTheCountOrTheTimeOut) {
  vcisim::EngineOptions options;
  options.ecu.response_delay_us = 50000;
  Start(options);
  const uint32_t channel = Connect(ISO15765);
  ASSERT_EQ(Status(FlowControlFilterRequest(channel, 0x7E8, 0x7E0)), STATUS_NOERROR);

  EXPECT_EQ(Status(ReadRequest(channel, 1, 0)), ERR_BUFFER_EMPTY);
  EXPECT_EQ(LastError(), "The receive queue is empty");

  // Handed over without asking for the answer, since Call would fail on one that is not ready.
  engine_->Accept(ReadRequest(channel, 1, 200));
  clock_.AdvanceMs(199);
  EXPECT_FALSE(Poll());
  // Reaches the time-out to the millisecond: no answer at 199, an answer at 200.
  clock_.AdvanceMs(1);
  std::optional<Bytes> timed_out = Poll();
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(AnswerReader(*timed_out).U32(), ERR_TIMEOUT);

  ASSERT_EQ(Status(WriteRequest(channel, 0, ISO15765, Join(kEcuRequestId, {0x01, 0x0D}))), STATUS_NOERROR);
  clock_.AdvanceMs(1);
  // Empties the queue, so the next read of one message must wait for the ECU instead of returning
  // the indication.
  ASSERT_EQ(ReadAll(channel).size(), 1u) << "the request's indication";
  engine_->Accept(ReadRequest(channel, 1, 200));
  // 41 ms since the write, counting the one above; the next step makes it 51, just past the ECU's
  // 50.
  clock_.AdvanceMs(40);
  EXPECT_FALSE(Poll()) << "the ECU answers 50 ms after the request";
  clock_.AdvanceMs(10);
  std::optional<Bytes> arrived = Poll();
  ASSERT_TRUE(arrived);
  AnswerReader answer(*arrived);
  EXPECT_EQ(answer.U32(), STATUS_NOERROR);
  EXPECT_EQ(answer.U32(), 1u);
  EXPECT_EQ(answer.Message().data, Join(kEcuAnswerId, {0x41, 0x0D, 0x00}));
  // The engine keeps its answer, so a repeated fetch neither loses it nor takes another message
  // from the queue.
  EXPECT_EQ(Poll(), arrived) << "asking again gets the same answer";

  // Fewer than asked for at the time-out: ERR_TIMEOUT, with the ones read
  // behind the status.
  ASSERT_EQ(Status(WriteRequest(channel, 0, ISO15765, Join(kEcuRequestId, {0x01, 0x0D}))), STATUS_NOERROR);
  // Asks for five although the request brings two, its indication and the ECU's answer, so the
  // count cannot be met.
  engine_->Accept(ReadRequest(channel, 5, 100));
  clock_.AdvanceMs(99);
  EXPECT_FALSE(Poll());
  clock_.AdvanceMs(1);
  AnswerReader partial(*Poll());
  EXPECT_EQ(partial.U32(), ERR_TIMEOUT);
  ASSERT_EQ(partial.U32(), 2u);
  EXPECT_EQ(partial.Message().rx_status, static_cast<uint32_t>(TX_INDICATION));
  const Bytes speed = partial.Message().data;
  EXPECT_EQ(Bytes(speed.begin(), speed.end() - 1), Join(kEcuAnswerId, {0x41, 0x0D})) << "and the speed, which moves";
  EXPECT_EQ(partial.Remaining(), 0u);
  EXPECT_TRUE(ReadAll(channel).empty()) << "the messages read left the queue";
}

TEST_F(EngineTrafficTest, AWriteThatDoesNotFitSaysHowManyWereTaken) {
  Start(Paced());
  const uint32_t channel = Connect(CAN);
  // Messages to 0x123 with one data byte each. That byte wraps round after 255, which does no harm
  // because the contents are not compared.
  const auto write = [channel](uint32_t count, uint32_t timeout_ms) {
    PayloadBuilder request;
    request.U8(6).U32(channel).U32(count).U32(timeout_ms);
    for (uint32_t i = 0; i < count; ++i) request.Message(CAN, 0, 0, 0, {0, 0, 0x01, 0x23, static_cast<uint8_t>(i)});
    return request.Build();
  };
  // By the same bit count as above: 47 + 8 bits at 2 us, 110 us.
  const uint64_t line = vcisim::CanFrameMicros(vcisim::BusFrame{0x123, false, Bytes(1)}, 500000);

  // Time-out 0: what fits is queued, and the count follows the status.
  AnswerReader full = Call(write(300, 0));
  EXPECT_EQ(full.U32(), ERR_BUFFER_FULL);
  // 256 waiting and one on the bus, which is the 257 in the error text.
  EXPECT_EQ(full.U32(), vcisim::kMaxQueuedTransmits + 1) << "the queue and the frame on the bus";
  EXPECT_EQ(LastError(), "The transmit queue took 257 of 300 messages");
  // The 257 frames need about 28 ms, so the queue is empty again before the next write.
  clock_.AdvanceMs(100);

  // A time-out too short: ERR_TIMEOUT with the count that went out.
  engine_->Accept(write(300, 10));
  clock_.AdvanceMs(10);
  std::optional<Bytes> short_answer = Poll();
  ASSERT_TRUE(short_answer);
  AnswerReader timed_out(*short_answer);
  EXPECT_EQ(timed_out.U32(), ERR_TIMEOUT);
  // The division rounds down, so the frame still on the bus at the time-out is not counted: 10000
  // / 110 gives 90.
  EXPECT_EQ(timed_out.U32(), 10000 / line);
  // Drops what the timed-out write left waiting, which would otherwise delay the next write.
  ASSERT_EQ(Status(IoctlRequest(channel, CLEAR_TX_BUFFER)), STATUS_NOERROR);

  // Long enough: the rest waits for room and every message goes out (after
  // the frame the clearing left on the bus).
  engine_->Accept(write(300, 1000));
  // The leftover frame needs another 10 us and the 300 new ones 33000, so the end is at 33010. 299
  // line times come to 32890, too early; two more make 33110.
  clock_.Advance(299 * line);
  EXPECT_FALSE(Poll()) << "each message takes its line time";
  clock_.Advance(2 * line);
  std::optional<Bytes> all = Poll();
  ASSERT_TRUE(all);
  AnswerReader sent(*all);
  EXPECT_EQ(sent.U32(), STATUS_NOERROR);
  EXPECT_EQ(sent.U32(), 300u);
}

TEST_F(EngineTrafficTest, PeriodicMessagesGoOutAtTheirInterval) {
  Start();
  const uint32_t channel = Connect(CAN);
  ASSERT_EQ(Status(SetConfigRequest(channel, {{LOOPBACK, 1}})), STATUS_NOERROR);
  const Bytes tester_present{0x00, 0x00, 0x07, 0xDF, 0x02, 0x3E, 0x00};
  // The interval in milliseconds comes before the message, and the answer holds the message ID
  // that stopping needs.
  AnswerReader started = Call(PayloadBuilder().U8(7).U32(channel).U32(100).Message(CAN, 0, 0, 0, tester_present));
  ASSERT_EQ(started.U32(), STATUS_NOERROR);
  const uint32_t message_id = started.U32();
  const uint64_t start = clock_.Peek();

  // Covers the sends at 100, 200 and 300 ms and stops short of the one at 400.
  clock_.AdvanceMs(350);
  const std::vector<vcisim::WireMessage> seen = ReadAll(channel);
  ASSERT_EQ(seen.size(), 3u);
  // Each stamp is the frame's end on the bus.
  const uint64_t line = vcisim::CanFrameMicros(vcisim::BusFrame{0x7DF, false, Bytes(3)}, 500000);
  for (size_t i = 0; i < seen.size(); ++i) {
    // The first frame goes out one whole interval after the start, not at once: with 142 us on the
    // line the stamps are 100142, 200142 and 300142.
    EXPECT_EQ(seen[i].timestamp - start, 100000u * (i + 1) + line);
    EXPECT_EQ(seen[i].rx_status, TX_MSG_TYPE);
    EXPECT_EQ(seen[i].data, tester_present);
  }
  EXPECT_EQ(Status(PayloadBuilder().U8(8).U32(channel).U32(message_id)), STATUS_NOERROR);
  clock_.AdvanceMs(500);
  EXPECT_TRUE(ReadAll(channel).empty());

  // 4 and 65536 lie just outside the permitted 5 to 65535 ms.
  EXPECT_EQ(Status(PayloadBuilder().U8(7).U32(channel).U32(4).Message(CAN, 0, 0, 0, tester_present)),
            ERR_INVALID_TIME_INTERVAL);
  EXPECT_EQ(Status(PayloadBuilder().U8(7).U32(channel).U32(65536).Message(CAN, 0, 0, 0, tester_present)),
            ERR_INVALID_TIME_INTERVAL);
  // All of these fit because the message stopped above has given back its place and the two
  // refused ones did not take any.
  for (size_t i = 0; i < vcisim::kMaxPeriodicMessages; ++i) {
    ASSERT_EQ(Status(PayloadBuilder().U8(7).U32(channel).U32(1000).Message(CAN, 0, 0, 0, tester_present)), STATUS_NOERROR);
  }
  EXPECT_EQ(Status(PayloadBuilder().U8(7).U32(channel).U32(1000).Message(CAN, 0, 0, 0, tester_present)),
            ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(Status(IoctlRequest(channel, CLEAR_PERIODIC_MSGS)), STATUS_NOERROR);
  // Five of their intervals. Loopback is still on, so any message left running would show up in
  // the read.
  clock_.AdvanceMs(5000);
  EXPECT_TRUE(ReadAll(channel).empty());
}

TEST_F(EngineTrafficTest, ClearingBuffersDropsWhatTheyHold) {
  Start(Paced());
  // The slow rate stretches a frame with one data byte to 440 us.
  const uint32_t channel = Connect(CAN, 0, 125000);
  ASSERT_EQ(Status(SetConfigRequest(channel, {{LOOPBACK, 1}})), STATUS_NOERROR);
  PayloadBuilder three;
  three.U8(6).U32(channel).U32(3).U32(0);
  for (uint8_t i = 0; i < 3; ++i) three.Message(CAN, 0, 0, 0, {0, 0, 1, 0, i});
  AnswerReader queued = Call(three);
  ASSERT_EQ(queued.U32(), STATUS_NOERROR);
  EXPECT_EQ(queued.U32(), 3u);
  // The clock has not moved since the write, so the first frame is on the bus and the other two
  // are waiting.
  EXPECT_EQ(Status(IoctlRequest(channel, CLEAR_TX_BUFFER)), STATUS_NOERROR);
  // Far more than the 1320 us that three frames would need, so the missing ones were dropped and
  // are not merely late.
  clock_.AdvanceMs(10);
  EXPECT_EQ(ReadAll(channel).size(), 1u) << "only the frame already on the bus went out";

  // An identifier without data is a valid CAN frame, whereas the same thing is refused on an
  // ISO15765 channel.
  ASSERT_EQ(Status(WriteRequest(channel, 0, CAN, {0, 0, 1, 0})), STATUS_NOERROR);
  clock_.AdvanceMs(10);
  // By now the echo is in the receive queue, so the empty read that follows is the work of this
  // call.
  EXPECT_EQ(Status(IoctlRequest(channel, CLEAR_RX_BUFFER)), STATUS_NOERROR);
  EXPECT_EQ(Status(ReadRequest(channel, 1, 0)), ERR_BUFFER_EMPTY);
}

TEST_F(EngineTrafficTest, FiveBaudInitWakesTheKLineEcu) {
  Start(Paced());
  const uint32_t channel = Connect(ISO9141, 0, 10400);
  // The two-byte mask compares the first two header bytes, 48 6B, and leaves the sender's address
  // free.
  ASSERT_EQ(Status(PayloadBuilder().U8(9).U32(channel).U32(PASS_FILTER).Message(ISO9141, 0, 0, 0, {0xFF, 0xFF}).Message(ISO9141, 0, 0, 0, {0x48, 0x6B})),
            STATUS_NOERROR);
  const Bytes speed_request{0x68, 0x6A, 0xF1, 0x01, 0x0D};
  // Accepted although nobody will answer: the write reports what the line took and knows nothing
  // of the ECU's state.
  ASSERT_EQ(Status(WriteRequest(channel, 0, ISO9141, speed_request)), STATUS_NOERROR);
  clock_.AdvanceMs(500);
  EXPECT_TRUE(ReadAll(channel).empty()) << "asleep before an init";

  // The input is a byte count and then the address.
  engine_->Accept(PayloadBuilder().U8(14).U32(channel).U32(FIVE_BAUD_INIT).U32(1).U8(0x33));
  // Ten bits of 200 ms each. The key bytes follow after that, so the answer cannot be there yet.
  clock_.AdvanceMs(2000);
  EXPECT_FALSE(Poll()) << "the address alone takes two seconds at 5 baud";
  clock_.AdvanceMs(700);
  std::optional<Bytes> keys = Poll();
  ASSERT_TRUE(keys);
  AnswerReader key_answer(*keys);
  EXPECT_EQ(key_answer.U32(), STATUS_NOERROR);
  EXPECT_EQ(key_answer.U32(), 2u);
  EXPECT_EQ(key_answer.Raw(2), (Bytes{0x08, 0x08}));

  // The same bytes as before the init, so the init alone accounts for the difference.
  ASSERT_EQ(Status(WriteRequest(channel, 0, ISO9141, speed_request)), STATUS_NOERROR);
  clock_.AdvanceMs(100);
  const std::vector<vcisim::WireMessage> got = ReadAll(channel);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].data.size(), 6u) << "checksum checked and removed";
  // The sixth byte is the speed, which varies, so it is left out of the comparison.
  EXPECT_EQ(Bytes(got[0].data.begin(), got[0].data.begin() + 5), (Bytes{0x48, 0x6B, 0x10, 0x41, 0x0D}));

  engine_->Accept(PayloadBuilder().U8(14).U32(channel).U32(FIVE_BAUD_INIT).U32(1).U8(0x01));
  clock_.AdvanceMs(3000);
  EXPECT_EQ(AnswerReader(*Poll()).U32(), ERR_FAILED) << "no ECU at address 0x01";
  // Exactly one address byte is allowed. The wrong count is refused at once, without the seconds
  // an init takes.
  EXPECT_EQ(Status(PayloadBuilder().U8(14).U32(channel).U32(FIVE_BAUD_INIT).U32(2).U8(0x33).U8(0x33)),
            ERR_INVALID_IOCTL_VALUE);
}

TEST_F(EngineTrafficTest, FastInitStartsAnIso14230Session) {
  Start();
  const uint32_t channel = Connect(ISO14230, 0, 10400);
  // The start request goes along as a message, and the ECU's reply comes back as one behind the
  // status.
  AnswerReader answer = Call(PayloadBuilder().U8(14).U32(channel).U32(FAST_INIT).Message(ISO14230, 0, 0, 0, {0xC1, 0x33, 0xF1, 0x81}));
  ASSERT_EQ(answer.U32(), STATUS_NOERROR);
  const vcisim::WireMessage started = answer.Message();
  EXPECT_EQ(started.protocol, ISO14230);
  // 0x83 announces three data bytes, sent to F1 from 10; C1 is the request's 81 plus 0x40, and the
  // two key bytes follow. Six bytes in all, so the checksum is not part of the data.
  EXPECT_EQ(started.data, (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
  EXPECT_EQ(started.extra_data_index, 6u) << "as on every received message";

  // The first byte holds the length and changes from answer to answer, so its mask is 0. The
  // second must be F1, the tester's address.
  ASSERT_EQ(Status(PayloadBuilder().U8(9).U32(channel).U32(PASS_FILTER).Message(ISO14230, 0, 0, 0, {0x00, 0xFF}).Message(ISO14230, 0, 0, 0, {0x00, 0xF1})),
            STATUS_NOERROR);
  // The request waits P3_MIN (110 ms) after the init; the answer comes
  // P2min (25 ms) after the request's end.
  ASSERT_EQ(Status(WriteRequest(channel, 0, ISO14230, {0xC2, 0x33, 0xF1, 0x09, 0x00})), STATUS_NOERROR);
  // Six bytes are timed for a request of five because the checksum goes over the line too. The sum
  // ends one microsecond before the answer is due.
  clock_.Advance(110000 + vcisim::KLineMicros(6, 10400) + 24999);
  EXPECT_TRUE(ReadAll(channel).empty()) << "no answer before P3_MIN, the request and P2min";
  clock_.Advance(1);
  const std::vector<vcisim::WireMessage> got = ReadAll(channel);
  ASSERT_EQ(got.size(), 1u);
  // 0x86 announces six data bytes, 49 to the last 00, after the three of the header.
  EXPECT_EQ(got[0].data, (Bytes{0x86, 0xF1, 0x10, 0x49, 0x00, 0xFF, 0xC0, 0x00, 0x00}));

  // The message does not ask to start communication, as 81 does, so the init fails although the
  // ECU is there.
  EXPECT_EQ(Status(PayloadBuilder().U8(14).U32(channel).U32(FAST_INIT).Message(ISO14230, 0, 0, 0, {0xC1, 0x33, 0xF1, 0x3E})),
            ERR_FAILED);
  // A second channel opened beside the K-line one, to show that the init is refused for the
  // protocol and not for its contents, which are those that worked above.
  const uint32_t can = Connect(CAN);
  EXPECT_EQ(Status(PayloadBuilder().U8(14).U32(can).U32(FAST_INIT).Message(CAN, 0, 0, 0, {0xC1, 0x33, 0xF1, 0x81})),
            ERR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace tarvik::testing
