// Commands with a later result: the pacing of the polls (on a manual clock,
// so the waits add up exactly) and what each polled status leads to.

#include <gtest/gtest.h>

#include <vector>

#include "tests/driver/link/link_test_support.h"

namespace tarvik::testing {
namespace {

// With no delay before the answer, the manual clock moves only for the waits between polls, and
// these can be compared exactly.
ScriptedTransport::Reply At0(const std::vector<uint8_t>& frame) { return {{0, frame}}; }
// The poll itself succeeds with status 0. The polled command's status is the second data byte,
// behind a leading 0x00, and any result follows from the third.
ScriptedTransport::Reply Polled(uint8_t polled, const std::vector<uint8_t>& result = {}) {
  return At0(AnswerFrame(CMD_POLL, 0, Concat({0x00, polled}, result)));
}

TEST_F(LinkTest, PollsArePaced) {
  struct Case {
    const char* name;
    uint8_t command;
    unsigned polls;
    uint32_t waited;  // WaitFine(ms) on a manual clock lasts ms + 1
  };
  // The first five polls are free. Polls 6 to 21 each cost 51 ms, polls 22 to 41 each 101 ms, and
  // later ones 201 ms, so 100 polls take 16, 20 and 59 of these waits. Command 0x20 adds 201 ms
  // for each poll on top: six polls make 6 * 201 plus the one 51 of the sixth.
  const Case cases[] = {
      {"one poll", 0x27, 1, 0},
      {"five polls", 0x27, 5, 0},
      {"six polls", 0x27, 6, 51},
      {"21 polls", 0x27, 21, 16 * 51},
      {"22 polls", 0x27, 22, 16 * 51 + 101},
      {"41 polls", 0x27, 41, 16 * 51 + 20 * 101},
      {"42 polls", 0x27, 42, 16 * 51 + 20 * 101 + 201},
      {"100 polls", 0x27, 100, 16 * 51 + 20 * 101 + 59 * 201},
      {"command 0x28, one poll", 0x28, 1, 201},
      {"command 0x20, six polls", 0x20, 6, 6 * 201 + 51},
  };
  for (const Case& c : cases) {
    transport_->QueueReply(At0(AnswerFrame(c.command, 1)));
    // Starts at 1 because the last poll gets the final answer: c.polls polls need c.polls - 1
    // progress answers.
    for (unsigned i = 1; i < c.polls; ++i) transport_->QueueReply(Polled(1));
    transport_->QueueReply(Polled(0, {0xAA, 0xBB}));
    const uint32_t start = clock_.NowMs();
    // The transport keeps the writes of earlier cases, so each case compares the growth: the
    // command itself plus its polls.
    const size_t before = transport_->Writes().size();
    const LinkAnswer answer = link_.ExchangePending(c.command, nullptr, 0);
    EXPECT_EQ(clock_.NowMs() - start, c.waited) << c.name;
    EXPECT_EQ(transport_->Writes().size() - before, 1 + c.polls) << c.name;
    ASSERT_EQ(answer.status, LINK_OK) << c.name;
    ASSERT_NE(answer.data, nullptr) << c.name;
    // The caller sees only the result; the leading 0x00 and the polled status are skipped.
    EXPECT_EQ(std::vector<uint8_t>(answer.data, answer.data + answer.length), (std::vector<uint8_t>{0xAA, 0xBB}))
        << c.name;
  }
}

TEST_F(LinkTest, PolledStatusDecides) {
  struct Case {
    const char* name;
    ScriptedTransport::Reply poll;
    uint8_t status;
    unsigned polls;  // a status that polls again gets a final answer 0 next
  };
  // The values sit at the edges of the ranges: 1 and 22 poll again but 23 ends the command, 24 and
  // 25 poll again but 26 and 38 do not, and 39 does. The poll's own answer status is judged
  // differently: 1 there means no answer, though a polled 1 means progress.
  const Case cases[] = {
      {"0 done", Polled(0), LINK_OK, 1},
      {"1 progress", Polled(1), LINK_OK, 2},
      {"22 progress", Polled(22), LINK_OK, 2},
      {"23 refused", Polled(23), LINK_NO_ANSWER, 1},
      {"24 progress", Polled(24), LINK_OK, 2},
      {"25 progress", Polled(25), LINK_OK, 2},
      {"26 refused", Polled(26), LINK_NO_ANSWER, 1},
      {"38 refused", Polled(38), LINK_NO_ANSWER, 1},
      {"39 event", Polled(39), LINK_OK, 2},
      {"40 refused", Polled(40), LINK_NO_ANSWER, 1},
      {"F9 refused", Polled(0xF9), LINK_NO_ANSWER, 1},
      {"FA failed", Polled(0xFA), LINK_POLL_FAILED, 1},
      {"FB failed", Polled(0xFB), LINK_POLL_FAILED, 1},
      {"FC refused", Polled(0xFC), LINK_NO_ANSWER, 1},
      {"FD refused", Polled(0xFD), LINK_NO_ANSWER, 1},
      {"FE refused", Polled(0xFE), LINK_NO_ANSWER, 1},
      {"FF failed", Polled(0xFF), LINK_POLL_FAILED, 1},
      {"poll answered FA", At0(AnswerFrame(CMD_POLL, 0xFA)), LINK_POLL_FAILED, 1},
      {"poll answered FB", At0(AnswerFrame(CMD_POLL, 0xFB)), LINK_POLL_FAILED, 1},
      {"poll answered FF", At0(AnswerFrame(CMD_POLL, 0xFF)), LINK_POLL_FAILED, 1},
      {"poll answered 1", At0(AnswerFrame(CMD_POLL, 0x01)), LINK_NO_ANSWER, 1},
      {"poll answered 5", At0(AnswerFrame(CMD_POLL, 0x05)), LINK_NO_ANSWER, 1},
      {"poll answer without polled status", At0(AnswerFrame(CMD_POLL, 0, {0x00})), LINK_NO_ANSWER, 1},
  };
  for (const Case& c : cases) {
    transport_->QueueReply(At0(AnswerFrame(0x27, 1)));
    transport_->QueueReply(c.poll);
    // Used only by a status that polls again. In the other cases it stays queued, and DropScript
    // below removes it so that the next case does not receive it as its first answer.
    transport_->QueueReply(Polled(0));
    const size_t before = transport_->Writes().size();
    const LinkAnswer answer = link_.ExchangePending(0x27, nullptr, 0);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // Success gives a data pointer even with an empty result, as Polled(0) has here; any failure
    // gives null.
    EXPECT_EQ(answer.data == nullptr, c.status != LINK_OK) << c.name;
    EXPECT_EQ(transport_->Writes().size() - before, 1 + c.polls) << c.name;
    // The answer time-out must stand at 7000 ms after failures too, or a later command would
    // inherit a different wait.
    EXPECT_EQ(link_.AnswerTimeoutMs(), 7000u) << c.name;
    transport_->DropScript();
  }
}

TEST_F(LinkTest, FirstAnswerDecidesWhetherToPoll) {
  struct Case {
    const char* name;
    uint8_t first;
    uint8_t status;
    size_t writes;
  };
  // Status 0 does not end the command: the result still has to be polled, which makes two writes.
  // FD is polled as well, while FE and 5 end after the first write.
  const Case cases[] = {
      {"done at once", 0x00, LINK_OK, 2},
      {"accepted", 0x01, LINK_OK, 2},
      {"FD", 0xFD, LINK_OK, 2},
      {"status 5", 0x05, LINK_NO_ANSWER, 1},
      {"FE", 0xFE, LINK_NO_ANSWER, 1},
  };
  for (const Case& c : cases) {
    transport_->QueueReply(At0(AnswerFrame(0x27, c.first)));
    transport_->QueueReply(Polled(0));
    const size_t before = transport_->Writes().size();
    EXPECT_EQ(link_.ExchangePending(0x27, nullptr, 0).status, c.status) << c.name;
    EXPECT_EQ(transport_->Writes().size() - before, c.writes) << c.name;
    transport_->DropScript();
  }
}

// With nothing queued, the command and its repeat request both go unanswered, and no CMD_POLL may
// follow.
TEST_F(LinkTest, SilentFirstAnswerEndsWithoutPolling) {
  EXPECT_EQ(link_.ExchangePending(0x27, nullptr, 0).status, LINK_NO_ANSWER);
  EXPECT_EQ(WrittenCommands(), (std::vector<uint8_t>{0x27, CMD_REPEAT}));
}

}  // namespace
}  // namespace tarvik::testing
