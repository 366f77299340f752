// Reading one answer on a scripted transport: the silence time-out to the
// millisecond, the failures that end it early or late, and that the wait
// blocks on the transport instead of spinning.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/driver/link/link_test_support.h"

namespace tarvik::testing {
namespace {

// Sends a request, lets the scripted transport deliver bytes at set times on the manual clock, and
// checks the status, the time used and the trace and dump hooks after ReceiveAnswer. The send has
// to come first, because writing is what schedules the queued reply. Time passes only when the
// transport waits or a test advances the clock, so elapsed times are exact. This constant is the
// good answer to command 0x10: echo, status 0, length 0 and the checksum 0x10 between start and
// end byte.
const std::vector<uint8_t> kPingOk{0x02, 0x10, 0x00, 0x00, 0x10, 0x03};

TEST_F(LinkTest, GoodAnswerIsStoredAndDumped) {
  Reply(AnswerFrame(0x11, 0, {0x41}));
  link_.SendShortFrame(0x11, nullptr, 0);
  EXPECT_EQ(link_.ReceiveAnswer(0x11), LINK_OK);
  // Echo, status, length and one data byte are stored; start byte, checksum and end byte are not.
  EXPECT_EQ(link_.AnswerStored(), 4u);
  ASSERT_EQ(TraceCapture::Dumps().size(), 2u);
  EXPECT_EQ(TraceCapture::Dumps()[0].kind, FrameKind::kRequest);
  EXPECT_EQ(TraceCapture::Dumps()[0].bytes, (std::vector<uint8_t>{0x02, 0x11, 0x00, 0x11, 0x03}));
  EXPECT_EQ(TraceCapture::Dumps()[1].kind, FrameKind::kAnswer);
  EXPECT_EQ(TraceCapture::Dumps()[1].bytes, (std::vector<uint8_t>{0x11, 0x00, 0x01, 0x41}));
  EXPECT_TRUE(TraceCapture::Lines().empty());
}

TEST_F(LinkTest, SilenceBetweenBytesDecides) {
  struct Case {
    const char* name;
    std::vector<uint32_t> gaps;  // before each of the six bytes of the answer
    uint8_t status;
    uint32_t elapsed;  // from the request to the end of ReceiveAnswer
  };
  // The 7000 ms limit restarts with each byte, so six gaps of 6999 ms succeed after 41994 ms. With
  // a long gap in the middle, two bytes arrive by 2 ms and the wait gives up 7000 ms later, at
  // 7002.
  const Case cases[] = {
      {"a byte every 6999 ms", {6999, 6999, 6999, 6999, 6999, 6999}, LINK_OK, 6 * 6999},
      {"first byte after 7001 ms", {7001, 1, 1, 1, 1, 1}, LINK_NO_ANSWER, 7000},
      {"one gap of 7001 ms in the middle", {1, 1, 7001, 1, 1, 1}, LINK_NO_ANSWER, 2 + 7000},
      {"last gap 6999 ms", {1, 1, 1, 1, 1, 6999}, LINK_OK, 5 + 6999},
  };
  for (const Case& c : cases) {
    ScriptedTransport::Reply reply;
    // One chunk per byte, since a chunk's delay counts from the chunk before it.
    for (size_t i = 0; i < kPingOk.size(); ++i) reply.push_back({c.gaps[i], {kPingOk[i]}});
    transport_->QueueReply(reply);
    const uint32_t start = clock_.NowMs();
    link_.SendShortFrame(0x10, nullptr, 0);
    EXPECT_EQ(link_.ReceiveAnswer(0x10), c.status) << c.name;
    EXPECT_EQ(clock_.NowMs() - start, c.elapsed) << c.name;
    clock_.Advance(20000);  // whatever is left arrives and is discarded by the next send
  }
}

TEST_F(LinkTest, LoweredAnswerTimeOutIsUsed) {
  link_.SetAnswerTimeoutMs(800);
  const uint32_t start = clock_.NowMs();
  link_.SendShortFrame(0x10, nullptr, 0);
  EXPECT_EQ(link_.ReceiveAnswer(0x10), LINK_NO_ANSWER);
  EXPECT_EQ(clock_.NowMs() - start, 800u);
}

TEST_F(LinkTest, SilentAnswerBlocksInsteadOfSpinning) {
  unsigned pumps = 0;
  // The hook refers to a local count; the fixture's destructor removes it after the test.
  SetPumpMessagesHook([&pumps] { ++pumps; });
  link_.SendShortFrame(0x10, nullptr, 0);
  EXPECT_EQ(link_.ReceiveAnswer(0x10), LINK_NO_ANSWER);
  // A single wait spans the entire 7000 ms; polling in short steps would raise this number.
  EXPECT_EQ(transport_->Waits(), 1u);
  EXPECT_LE(transport_->Reads(), 3u);  // the discard before the send, then at most two
  EXPECT_GE(pumps, 2u);
  EXPECT_EQ(clock_.Sleeps(), 0u);
}

TEST_F(LinkTest, TimeOutIsReportedWithTheParserState) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string report;
  };
  // The reported status tells where parsing stood: 02 when the status byte is due, 07 when the end
  // byte is due. A wrong end byte gives 00, the same as no input at all, so the parser is back at
  // its start.
  const Case cases[] = {
      {"nothing", {}, "CMDERROR CMD=10 Time=0 Status=00"},
      {"cut in the status", {0x02, 0x10}, "CMDERROR CMD=10 Time=0 Status=02"},
      {"wrong end byte", {0x02, 0x10, 0x00, 0x00, 0x10, 0x04}, "CMDERROR CMD=10 Time=0 Status=00"},
      {"cut before the end byte", {0x02, 0x10, 0x00, 0x00, 0x10}, "CMDERROR CMD=10 Time=0 Status=07"},
  };
  for (const Case& c : cases) {
    // The captured lines and dumps are static and would otherwise pile up over the cases.
    TraceCapture::Lines().clear();
    TraceCapture::Dumps().clear();
    Reply(c.bytes);
    const uint32_t start = clock_.NowMs();
    link_.SendShortFrame(0x10, nullptr, 0);
    EXPECT_EQ(link_.ReceiveAnswer(0x10), LINK_NO_ANSWER) << c.name;
    // The bytes arrive together after 10 ms and restart the limit, hence 7010 ms; with no bytes it
    // is 7000. A wrong end byte does not end the wait early.
    EXPECT_EQ(clock_.NowMs() - start, (c.bytes.empty() ? 0u : 10u) + 7000u) << c.name;
    EXPECT_EQ(TraceCapture::Lines(), std::vector<std::string>{c.report}) << c.name;
    ASSERT_EQ(TraceCapture::Dumps().size(), 2u) << c.name;
    EXPECT_EQ(TraceCapture::Dumps()[1].kind, FrameKind::kTimedOutAnswer) << c.name;
  }
}

TEST_F(LinkTest, ChecksumErrorFailsAtOnce) {
  Reply({0x02, 0x10, 0x00, 0x00, 0x11, 0x03});
  const uint32_t start = clock_.NowMs();
  link_.SendShortFrame(0x10, nullptr, 0);
  EXPECT_EQ(link_.ReceiveAnswer(0x10), LINK_NO_ANSWER);
  // The failure comes with the bytes at 10 ms, without the 7000 ms of silence that a cut answer
  // needs.
  EXPECT_EQ(clock_.NowMs() - start, 10u);
  // The computed sum is printed first (0x10 + 0x00 + 0x00), then the received one, then seven
  // bytes of the answer buffer, of which three were filled.
  EXPECT_EQ(TraceCapture::Lines(),
            std::vector<std::string>{"CRCERROR;CMD=10 crc=0x10 car=0x11 b[0]=10 b[1]=00 b[2]=00 b[3]=00 b[4]=00 "
                                     "b[5]=00 b[6]=00"});
}

TEST_F(LinkTest, AnswerLongerThanTheCapacityEndsByTimeOut) {
  struct Case {
    const char* name;
    size_t data;
    uint8_t status;
  };
  // The two-byte length makes four bytes before the data, so 4 + 2044 = 2048 just fits and 2045
  // does not.
  const Case cases[] = {
      {"fills the answer buffer", 2044, LINK_OK},
      {"one byte more", 2045, LINK_NO_ANSWER},
  };
  for (const Case& c : cases) {
    Reply(AnswerFrame(0x7D, 0, std::vector<uint8_t>(c.data, 0x11)));
    link_.SendShortFrame(0x7D, nullptr, 0);
    EXPECT_EQ(link_.ReceiveAnswer(0x7D), c.status) << c.name;
  }
}

TEST_F(LinkTest, SmallerCapacityDropsLongerAnswers) {
  // The capacity counts stored bytes, not frame bytes: 3 + 6 = 9 is too many for 8, while 3 + 5 =
  // 8 fits although its frame is 11 bytes long.
  link_.SetAnswerCapacity(8);
  Reply(AnswerFrame(0x11, 0, std::vector<uint8_t>(6, 0x11)));
  link_.SendShortFrame(0x11, nullptr, 0);
  EXPECT_EQ(link_.ReceiveAnswer(0x11), LINK_NO_ANSWER);
  Reply(AnswerFrame(0x11, 0, std::vector<uint8_t>(5, 0x11)));
  link_.SendShortFrame(0x11, nullptr, 0);
  EXPECT_EQ(link_.ReceiveAnswer(0x11), LINK_OK);
}

TEST_F(LinkTest, EchoDecidesWhoseAnswerItIs) {
  struct Case {
    const char* name;
    uint8_t echo;
    uint8_t status;
    FrameKind kind;
  };
  const Case cases[] = {
      {"own echo", 0x10, LINK_OK, FrameKind::kAnswer},
      {"echo AA", 0xAA, LINK_OK, FrameKind::kAnswer},
      {"another command", 0x11, LINK_WRONG_ECHO, FrameKind::kWrongEcho},
  };
  for (const Case& c : cases) {
    TraceCapture::Dumps().clear();
    Reply(AnswerFrame(c.echo, 0));
    link_.SendShortFrame(0x10, nullptr, 0);
    EXPECT_EQ(link_.ReceiveAnswer(0x10), c.status) << c.name;
    ASSERT_EQ(TraceCapture::Dumps().size(), 2u) << c.name;
    EXPECT_EQ(TraceCapture::Dumps()[1].kind, c.kind) << c.name;
  }
  // The lines are not cleared between cases, so this also shows that the two accepted echoes trace
  // nothing.
  EXPECT_EQ(TraceCapture::Lines(), std::vector<std::string>{"CMD ANSWER ERROR CMD=10 ANSWER=11"});
}

TEST_F(LinkTest, ClosedOrMissingTransportAnswersNothing) {
  transport_->Close();
  EXPECT_EQ(link_.ReceiveAnswer(0x10), LINK_NO_ANSWER);
  EXPECT_EQ(transport_->Reads(), 0u);
  EXPECT_EQ(transport_->Waits(), 0u);
  // Holding the detached transport keeps it alive to the end of the test, while the link must cope
  // with having none.
  const auto detached = link_.DetachTransport();
  EXPECT_EQ(link_.Transport(), nullptr);
  EXPECT_EQ(link_.SendShortFrame(0x10, nullptr, 0), -1);
  EXPECT_EQ(link_.ReceiveAnswer(0x10), LINK_NO_ANSWER);
  EXPECT_EQ(link_.Command(0x32, nullptr, 0, 2).status, LINK_NO_ANSWER);
}

TEST_F(LinkTest, ReadsUpToTheCapacityAndDropsWhatFollowsTheFrameInThatRead) {
  struct Case {
    const char* name;
    uint16_t capacity;
    size_t left_waiting;  // of the two frames that arrived together
    uint8_t next_status;  // of a second ReceiveAnswer
  };
  // Both frames make 12 bytes. With the full capacity one read takes all 12 and the six after the
  // first frame are lost; with a capacity of 6 the read stops at the frame boundary and the second
  // call finds the rest.
  const Case cases[] = {
      {"second frame read with the first and dropped", kAnswerBufferSize, 0, LINK_NO_ANSWER},
      {"capacity of one frame leaves the second unread", 6, 6, LINK_OK},
  };
  for (const Case& c : cases) {
    link_.SetAnswerCapacity(c.capacity);
    Reply(Concat(kPingOk, kPingOk));
    link_.SendShortFrame(0x10, nullptr, 0);
    EXPECT_EQ(link_.ReceiveAnswer(0x10), LINK_OK) << c.name;
    EXPECT_EQ(transport_->Waiting(), c.left_waiting) << c.name;
    EXPECT_EQ(link_.ReceiveAnswer(0x10), c.next_status) << c.name;
  }
}

// A message handler run while the answer is awaited may re-enter the library
// and close the link or put another transport in; the wait then ends at once
// with no answer, and the transport it started on is not touched again.
TEST_F(LinkTest, TransportClosedOrReplacedByAHandlerMidWaitEndsTheAnswer) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "another transport put in" : "link closed");
    auto owned = std::make_unique<ScriptedTransport>(clock_);
    ScriptedTransport* const first = owned.get();
    // This replaces the fixture's transport, so the test works through its own pointer from here
    // on and leaves transport_ alone.
    link_.AttachTransport(std::move(owned));
    first->QueueReply({{100, kPingOk}});
    std::unique_ptr<LinkTransport> kept;
    bool handled = false;
    SetPumpMessagesHook([&] {
      // Acts once, and only after the blocking wait has begun. The flag is tested first because
      // the transport is already destroyed on later runs when the link was closed.
      if (handled || first->Waits() == 0) return;
      handled = true;
      kept = link_.DetachTransport();
      if (replace) {
        link_.AttachTransport(std::make_unique<ScriptedTransport>(clock_));
      } else {
        kept.reset();
      }
    });
    link_.SendShortFrame(0x10, nullptr, 0);
    const uint32_t start = clock_.NowMs();
    EXPECT_EQ(link_.ReceiveAnswer(0x10), LINK_NO_ANSWER);
    EXPECT_TRUE(handled);
    // The wait moved the clock to the arrival at 100 ms; the handler then took the transport away,
    // so the bytes were never read and no time-out was added.
    EXPECT_EQ(clock_.NowMs() - start, 100u);
    EXPECT_EQ(link_.AnswerStored(), 0u);
    // The hook refers to variables of this pass of the loop and must go before they do.
    SetPumpMessagesHook(nullptr);
  }
}

TEST_F(LinkTest, InputWaitingBeforeARequestIsDiscardedUpToItsBound) {
  struct Case {
    const char* name;
    size_t noise;  // bytes before a stale answer with status 5
    uint8_t status;
  };
  // A send discards 1031 waiting bytes. After 1030 bytes of noise that includes the stale frame's
  // 0x02, so its remainder is skipped and the real answer is found; after 1031 the stale frame is
  // whole and its status 5 is returned.
  const Case cases[] = {
      {"stale answer's start byte discarded", 1030, LINK_OK},
      {"stale answer beyond the discarded bytes", 1031, 0x05},
  };
  for (const Case& c : cases) {
    transport_->ArriveAt(clock_.NowMs(), Concat(std::vector<uint8_t>(c.noise, 0x55), AnswerFrame(0x32, 0x05)));
    Reply(AnswerFrame(0x32, 0));
    link_.SendShortFrame(0x32, nullptr, 0);
    EXPECT_EQ(link_.ReceiveAnswer(0x32), c.status) << c.name;
    clock_.Advance(100);
  }
}

}  // namespace
}  // namespace tarvik::testing
