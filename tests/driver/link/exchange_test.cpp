// Short and long exchanges: how often a request is sent, when the repeat
// request follows, the re-wait after a wrong echo, re-entry while busy, and
// what the accessors hand back.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/driver/link/link_test_support.h"

namespace tarvik::testing {
namespace {

using Script = std::vector<ScriptedTransport::Reply>;

ScriptedTransport::Reply Answer(uint8_t echo, uint8_t status = 0) { return {{10, AnswerFrame(echo, status)}}; }
// No chunks at all, so the write it answers runs into the time-out.
const ScriptedTransport::Reply kSilent{};
// An answer for the next command up, then another one (the re-wait's).
ScriptedTransport::Reply TwoWrongEchoes(uint8_t command) {
  // Both echoes have to be wrong, since a right one in the second place would be accepted by the
  // re-wait and the send would succeed.
  return {{10, AnswerFrame(command + 1, 0)}, {10, AnswerFrame(command + 1, 0)}};
}

TEST_F(LinkTest, SendsAndRepeatRequests) {
  struct Case {
    const char* name;
    uint8_t command;
    // Counts sends of the command itself; repeat requests come on top. Two silent sends of 0x32
    // therefore write 32 6F 32 6F and use up four replies.
    int sends;
    Script script;  // the reply to each write, in order
    uint8_t status;
    std::vector<uint8_t> written;
  };
  // An answer to the repeat request carries the echo of the original command, 0x32 and not 0x6F,
  // and an answer for 0x33 does not count. Commands 0x10, 0x15 and 0x63 get no repeat request,
  // only further sends if allowed. Any status that arrives with the right echo, even an error,
  // ends the sends: three are allowed, one is written.
  const Case cases[] = {
      {"answered at once", 0x32, 3, {Answer(0x32)}, LINK_OK, {0x32}},
      {"accepted", 0x32, 3, {Answer(0x32, 1)}, LINK_ACCEPTED, {0x32}},
      {"silent, repeat answered", 0x32, 1, {kSilent, Answer(0x32)}, LINK_OK, {0x32, 0x6F}},
      {"silent, repeat silent", 0x32, 1, {kSilent, kSilent}, LINK_NO_ANSWER, {0x32, 0x6F}},
      {"silent twice, two sends", 0x32, 2, {kSilent, kSilent, kSilent, Answer(0x32)}, LINK_OK,
       {0x32, 0x6F, 0x32, 0x6F}},
      {"repeat answered for another command", 0x32, 1, {kSilent, Answer(0x33)}, LINK_NO_ANSWER, {0x32, 0x6F}},
      {"ping silent: no repeat request", 0x10, 2, {kSilent, Answer(0x10)}, LINK_OK, {0x10, 0x10}},
      {"set mode silent: no repeat request", 0x15, 1, {kSilent}, LINK_NO_ANSWER, {0x15}},
      {"reset silent: no repeat request", 0x63, 1, {kSilent}, LINK_NO_ANSWER, {0x63}},
      {"FD ends the sends", 0x32, 3, {Answer(0x32, 0xFD)}, 0xFD, {0x32}},
      {"FE ends the sends", 0x32, 3, {Answer(0x32, 0xFE)}, 0xFE, {0x32}},
      {"other status ends the sends", 0x32, 3, {Answer(0x32, 0x05)}, 0x05, {0x32}},
      {"wrong echo, right answer in the re-wait", 0x32, 1,
       {{{10, AnswerFrame(0x33, 0)}, {100, AnswerFrame(0x32, 0)}}}, LINK_OK, {0x32}},
      {"ping, wrong echo twice, one send", 0x10, 1, {TwoWrongEchoes(0x10)}, LINK_NO_ANSWER, {0x10}},
      {"ping, wrong echo twice, two sends", 0x10, 2, {TwoWrongEchoes(0x10), Answer(0x10)}, LINK_OK, {0x10, 0x10}},
      {"wrong echo twice, then the repeat answered", 0x32, 1, {TwoWrongEchoes(0x32), Answer(0x32)}, LINK_OK,
       {0x32, 0x6F}},
  };
  for (const Case& c : cases) {
    for (const auto& reply : c.script) transport_->QueueReply(reply);
    const size_t before = transport_->Writes().size();
    EXPECT_EQ(link_.ExchangeShort(c.command, nullptr, 0, c.sends), c.status) << c.name;
    const std::vector<uint8_t> all = WrittenCommands();
    // The written commands pile up over the cases, so only those after this case's starting count
    // are compared.
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + static_cast<long>(before), all.end()), c.written) << c.name;
    // The busy flag has to be cleared on failure as well; left set, it would make the next command
    // wait as a re-entry.
    EXPECT_FALSE(link_.LinkBusy()) << c.name;
    clock_.Advance(100);
  }
}

TEST_F(LinkTest, RepeatRequestIsAShortFrameWithoutData) {
  transport_->QueueReply(kSilent);
  transport_->QueueReply(Answer(0x32));
  link_.ExchangeShort(0x32, nullptr, 0, 1);
  ASSERT_EQ(transport_->Writes().size(), 2u);
  // Start byte, command 0x6F, length 0, checksum 0x6F, end byte. The repeat request does not name
  // the command it repeats.
  EXPECT_EQ(transport_->Writes()[1].bytes, (std::vector<uint8_t>{0x02, 0x6F, 0x00, 0x6F, 0x03}));
  // The trace names the original command 32 in the repeat's line too, with the status that the
  // repeat obtained.
  EXPECT_EQ(TraceCapture::Lines(), (std::vector<std::string>{"CMDERROR CMD=32 Time=0 Status=00",
                                                             "COMMAND 32 STATUS 71", "REPEATE COMMAND 32 STATUS 00"}));
}

TEST_F(LinkTest, WrongEchoReWaitLastsHalfASecond) {
  // Far longer than the re-wait, so the two cannot be confused: the exchange ends 10 + 500 ms
  // after its start, not after another 3000. The re-wait must also leave this setting as it was.
  link_.SetAnswerTimeoutMs(3000);
  transport_->QueueReply({{10, AnswerFrame(0x11, 0)}});
  const uint32_t start = clock_.NowMs();
  // A ping gets no repeat request, whose own wait would otherwise add to the measured time.
  EXPECT_EQ(link_.ExchangeShort(0x10, nullptr, 0, 1), LINK_NO_ANSWER);
  EXPECT_EQ(clock_.NowMs() - start, 10u + 500u);
  EXPECT_EQ(link_.AnswerTimeoutMs(), 3000u);
  EXPECT_EQ(TraceCapture::Lines(),
            (std::vector<std::string>{"CMD ANSWER ERROR CMD=10 ANSWER=11", "COMMAND 10 STATUS F9",
                                      "CMDERROR CMD=10 Time=0 Status=00",
                                      "TODO: COMMAND PENDING 10 STATUS 71 retry 1"}));
}

TEST_F(LinkTest, WrongEchoFollowedByTheRightAnswerIsReported) {
  // Both answers belong to a single write. The second one arrives within the 500 ms re-wait, so
  // neither a repeat request nor the second send is used.
  transport_->QueueReply({{10, AnswerFrame(0x33, 0)}, {100, AnswerFrame(0x32, 0)}});
  EXPECT_EQ(link_.ExchangeShort(0x32, nullptr, 0, 2), LINK_OK);
  // The retry number equals the sends allowed, 2 here and 1 in the test above, although this
  // exchange succeeds on its first send.
  EXPECT_EQ(TraceCapture::Lines(),
            (std::vector<std::string>{"CMD ANSWER ERROR CMD=32 ANSWER=33", "COMMAND 32 STATUS F9",
                                      "FIXCOMMAND PENDING 32 STATUS 00 retry 2"}));
}

TEST_F(LinkTest, ReEntryWhileBusyWaitsHalfASecond) {
  // The outer answer is late enough for the inner command to sit out its wait of about 500 ms and
  // finish while the outer one is still waiting.
  transport_->QueueReply({{1000, AnswerFrame(0x32, 0)}});
  transport_->QueueReply(Answer(0x11));
  bool entered = false;
  bool busy_inside = false;
  uint32_t entry = 0;
  uint8_t inner = 0;
  SetPumpMessagesHook([&] {
    // The inner command pumps messages while it waits, which calls this hook again; without the
    // guard it would nest without end.
    if (entered) return;
    entered = true;
    busy_inside = link_.LinkBusy();
    entry = clock_.NowMs();
    inner = link_.Command(0x11, nullptr, 0, 1).status;
  });
  EXPECT_EQ(link_.Command(0x32, nullptr, 0, 1).status, LINK_OK);
  EXPECT_TRUE(busy_inside);
  EXPECT_EQ(inner, LINK_OK);
  // The outer command's write comes first and the inner one's second, so the inner command was
  // held back rather than sent at once.
  ASSERT_EQ(transport_->Writes().size(), 2u);
  // Wait(500) sleeps 2 ms at a time until more than 500 ms have passed.
  EXPECT_EQ(transport_->Writes()[1].at_ms - entry, 502u);
  // Both commands have finished, so neither may leave the link marked busy.
  EXPECT_FALSE(link_.LinkBusy());
}

TEST_F(LinkTest, LongExchangeSendsThreeTimesWithoutRepeatRequest) {
  struct Case {
    const char* name;
    Script script;
    uint8_t status;
    size_t writes;
  };
  // Each send with a wrong echo uses up two answers, the first and the re-wait's, before the next
  // send. Echo AA is accepted in place of the command's own A0.
  const Case cases[] = {
      {"answered", {Answer(0xA0)}, LINK_OK, 1},
      {"echo AA", {Answer(0xAA)}, LINK_OK, 1},
      {"answered on the third send", {kSilent, kSilent, Answer(0xA0)}, LINK_OK, 3},
      {"silent", {kSilent, kSilent, kSilent}, LINK_NO_ANSWER, 3},
      {"wrong echo each time", {TwoWrongEchoes(0xA0), TwoWrongEchoes(0xA0), TwoWrongEchoes(0xA0)}, LINK_NO_ANSWER, 3},
      {"status ends the sends", {Answer(0xA0, 0x05)}, 0x05, 1},
  };
  const std::vector<uint8_t> data(1028, 0x33);
  for (const Case& c : cases) {
    for (const auto& reply : c.script) transport_->QueueReply(reply);
    const size_t before = transport_->Writes().size();
    link_.SetAnswerTimeoutMs(500);
    EXPECT_EQ(link_.ExchangeLong(0xA0, data.data(), data.size()), c.status) << c.name;
    const std::vector<uint8_t> all = WrittenCommands();
    // The expectation is c.writes copies of 0xA0, so a 0x6F between the sends would fail the
    // comparison.
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + static_cast<long>(before), all.end()),
              std::vector<uint8_t>(c.writes, 0xA0))
        << c.name;
    clock_.Advance(100);
  }
}

TEST_F(LinkTest, LongExchangeWaitsTheFullAnswerTimeOut) {
  // The long exchange must not use this value: the answer comes at 6999 ms, long after 500 ms have
  // passed, and is still taken.
  link_.SetAnswerTimeoutMs(500);
  transport_->QueueReply({{6999, AnswerFrame(0xA0, 0)}});
  EXPECT_EQ(link_.ExchangeLong(0xA0, nullptr, 0), LINK_OK);
}

TEST_F(LinkTest, AccessorsPointIntoTheAnswer) {
  enum class Accessor { kCommand, kCommandWide, kCommandLong, kCommandLongWide };
  struct Case {
    const char* name;
    Accessor accessor;
    uint8_t command;
    std::vector<uint8_t> answer;
    uint8_t status;
    // An empty vector and nullopt differ: an answer with status 0 or 1 but no data has a non-null
    // pointer and length 0, while an error status or no answer has a null pointer.
    std::optional<std::vector<uint8_t>> data;  // nullopt: no data reference
  };
  const std::vector<uint8_t> kilo(1024, 0x6B);
  const std::vector<uint8_t> three{0x41, 0x42, 0x43};
  // The wide accessors skip four bytes: echo, status and a two-byte length. On the one-byte-length
  // answer 11 00 02 FF 07 this takes FF for the length's high byte and leaves 07 as the only data.
  // The length handed back is 1, what remains of the five stored bytes, and not the far larger
  // value that 02 FF would spell.
  const Case cases[] = {
      {"Command", Accessor::kCommand, 0x11, AnswerFrame(0x11, 0, three), LINK_OK, three},
      {"Command, no data", Accessor::kCommand, 0x11, AnswerFrame(0x11, 0), LINK_OK, std::vector<uint8_t>{}},
      {"Command, accepted", Accessor::kCommand, 0x11, AnswerFrame(0x11, 1), LINK_ACCEPTED, std::vector<uint8_t>{}},
      {"Command, status 5", Accessor::kCommand, 0x11, AnswerFrame(0x11, 5), 0x05, std::nullopt},
      {"Command, no answer", Accessor::kCommand, 0x10, {}, LINK_NO_ANSWER, std::nullopt},
      {"CommandWide", Accessor::kCommandWide, 0x7D, AnswerFrame(0x7D, 0, kilo), LINK_OK, kilo},
      {"CommandWide, one-byte length", Accessor::kCommandWide, 0x11, AnswerFrame(0x11, 0, {0xFF, 0x07}), LINK_OK,
       std::vector<uint8_t>{0x07}},
      {"CommandWide, status 0xFE", Accessor::kCommandWide, 0x7C, AnswerFrame(0x7C, 0xFE), 0xFE, std::nullopt},
      {"CommandLong", Accessor::kCommandLong, 0xA0, AnswerFrame(0xA0, 0, three), LINK_OK, three},
      {"CommandLongWide", Accessor::kCommandLongWide, 0xAB, AnswerFrame(0xAB, 0, kilo), LINK_OK, kilo},
      {"CommandLongWide, status 5", Accessor::kCommandLongWide, 0xAB, AnswerFrame(0xAB, 5), 0x05, std::nullopt},
  };
  for (const Case& c : cases) {
    // A responder gives the same reply to each write, however often the accessor sends. The case
    // without an answer uses 0x10, which gets no repeat request.
    transport_->SetResponder([&c](const std::vector<uint8_t>&) { return ScriptedTransport::Reply{{10, c.answer}}; });
    // An unusual value, so that the 7000 checked below shows the accessor set the time-out and did
    // not merely leave it alone.
    link_.SetAnswerTimeoutMs(1234);
    LinkAnswer answer;
    switch (c.accessor) {
      case Accessor::kCommand: answer = link_.Command(c.command, nullptr, 0, 1); break;
      case Accessor::kCommandWide: answer = link_.CommandWide(c.command, nullptr, 0); break;
      case Accessor::kCommandLong: answer = link_.CommandLong(c.command, nullptr, 0); break;
      case Accessor::kCommandLongWide: answer = link_.CommandLongWide(c.command, nullptr, 0); break;
    }
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(link_.AnswerTimeoutMs(), 7000u) << c.name;
    if (c.data) {
      ASSERT_NE(answer.data, nullptr) << c.name;
      // The data pointer refers into the link's answer, so the bytes are copied out before the
      // next case sends another command.
      EXPECT_EQ(std::vector<uint8_t>(answer.data, answer.data + answer.length), *c.data) << c.name;
    } else {
      EXPECT_EQ(answer.data, nullptr) << c.name;
      EXPECT_EQ(answer.length, 0u) << c.name;
    }
    clock_.Advance(20000);
  }
}

}  // namespace
}  // namespace tarvik::testing
