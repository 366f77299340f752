// What each call makes of its answer: outputs on success, the output rules
// of a failing status, carriage failures, and every malformed answer the VCI
// could send, none of which may write past a buffer or the caller's arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "driver/api/tarvik_32.h"
#include "tests/support/open_device_fixture.h"

namespace tarvik::testing {
namespace {

// Queues raw VCI answers on the fixture's carriage, makes a PassThru call and checks the returned
// status and the outputs it left behind. An answer begins with a 32-bit status, and what the call
// expects follows it. Outputs are filled beforehand with patterns such as 0xEE or 0xDEAD, so a
// value the call wrote can be told from one it left alone. The tests go from good answers through
// failing statuses and partial transfers to carriage failures, malformed answers and answers too
// large for the call's buffer.
class AnswerDecodingTest : public OpenDeviceTest {
 protected:
  // Appends to the queue, so a test queues an answer just before the call that is to take it.
  void Answer(const Bytes& answer) { carriage.answers.push_back(answer); }
};

PASSTHRU_MSG Filled(uint8_t pattern) {
  PASSTHRU_MSG message;
  std::memset(&message, pattern, sizeof message);
  return message;
}

TEST_F(AnswerDecodingTest, ReadMsgsDecodesMessagesOfDifferentSizes) {
  Bytes full(PASSTHRU_MSG_DATA_SIZE);
  // Multiplying by 7 gives a sequence that repeats only after 256 bytes, so a copy that is off by
  // a few bytes does not match.
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 7);
  // The messages carry 0, 3 and the maximum number of data bytes. Each is packed right behind the
  // one before, so the decoder has to advance by the size each header gives, not by a fixed step.
  Answer(PayloadBuilder()
             .U32(STATUS_NOERROR)
             .U32(3)
             .Message(ISO15765, START_OF_MESSAGE, 0, 0x01020304, {})
             .Message(CAN, TX_MSG_TYPE, ISO15765_FRAME_PAD, 99, {0x11, 0x22, 0x33}, 2)
             .Message(ISO15765, 0, 0, 0xFFFFFFFF, full));
  PASSTHRU_MSG messages[4] = {Filled(0xEE), Filled(0xEE), Filled(0xEE), Filled(0xEE)};
  // On input the count is the room in the array, on return the number of messages read: 4 becomes
  // 3 here.
  PT_ULONG count = 4;

  ASSERT_EQ(PassThruReadMsgs(1, messages, &count, 100), STATUS_NOERROR);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(messages[0].ProtocolID, PT_ULONG{ISO15765});
  EXPECT_EQ(messages[0].RxStatus, PT_ULONG{START_OF_MESSAGE});
  EXPECT_EQ(messages[0].Timestamp, 0x01020304u);
  EXPECT_EQ(messages[0].DataSize, 0u);
  EXPECT_EQ(messages[0].Data[0], 0xEE) << "data past DataSize is left as it was";
  EXPECT_EQ(messages[1].ProtocolID, PT_ULONG{CAN});
  EXPECT_EQ(messages[1].TxFlags, PT_ULONG{ISO15765_FRAME_PAD});
  EXPECT_EQ(messages[1].DataSize, 3u);
  EXPECT_EQ(messages[1].ExtraDataIndex, 2u);
  EXPECT_EQ(Bytes(messages[1].Data, messages[1].Data + 4), (Bytes{0x11, 0x22, 0x33, 0xEE}));
  EXPECT_EQ(messages[2].Timestamp, 0xFFFFFFFFu);
  EXPECT_EQ(Bytes(messages[2].Data, messages[2].Data + PASSTHRU_MSG_DATA_SIZE), full);
  EXPECT_EQ(messages[3].ProtocolID, Filled(0xEE).ProtocolID) << "no message beyond the count is touched";
}

TEST_F(AnswerDecodingTest, FailingStatusHandsBackNothing) {
  // Whatever the VCI put behind the status is not read.
  Answer(PayloadBuilder().U32(ERR_BUFFER_EMPTY).U32(1).Message(CAN, 0, 0, 0, {1, 2}));
  PASSTHRU_MSG messages[2] = {Filled(0xEE), Filled(0xEE)};
  PT_ULONG count = 2;
  // The answer holds a count of 1 and a complete message, yet the status alone decides: the count
  // comes back as 0.
  EXPECT_EQ(PassThruReadMsgs(1, messages, &count, 0), ERR_BUFFER_EMPTY);
  EXPECT_EQ(count, 0u);
  // The OR is zero only if all six header fields are zero. A failing read clears the header of the
  // first message and leaves its data and the other messages alone.
  EXPECT_EQ(messages[0].ProtocolID | messages[0].RxStatus | messages[0].TxFlags | messages[0].Timestamp |
                messages[0].DataSize | messages[0].ExtraDataIndex,
            0u);
  EXPECT_EQ(messages[0].Data[0], 0xEE) << "the data bytes stay as they were";
  EXPECT_EQ(messages[1].ProtocolID, Filled(0xEE).ProtocolID);

  // A zero count may come with an array of no messages: pMsg[0] is then not
  // the caller's to clear.
  PASSTHRU_MSG past_the_array = Filled(0xEE);
  // With no room given, even the clearing of the first header must not happen, although the
  // pointer is valid here so that a write would be noticed.
  count = 0;
  Answer(PayloadBuilder().U32(ERR_BUFFER_EMPTY));
  EXPECT_EQ(PassThruReadMsgs(1, &past_the_array, &count, 0), ERR_BUFFER_EMPTY);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(past_the_array.ProtocolID, Filled(0xEE).ProtocolID);

  // The VCI claims five messages sent where the caller gave one.
  Answer(PayloadBuilder().U32(ERR_TIMEOUT).U32(5));
  PASSTHRU_MSG sent = MakeMessage(CAN, {1});
  count = 1;
  EXPECT_EQ(PassThruWriteMsgs(1, &sent, &count, 0), ERR_TIMEOUT);
  EXPECT_EQ(count, 0u) << "a count above the messages given is no count";

  // The 42 behind the failing status looks like a channel ID but must not reach the caller.
  Answer(PayloadBuilder().U32(ERR_INVALID_PROTOCOL_ID).U32(42));
  PT_ULONG channel = 0xDEAD;
  EXPECT_EQ(PassThruConnect(1, 0x77, 0, 0, &channel), ERR_INVALID_PROTOCOL_ID);
  EXPECT_EQ(channel, 0xDEADu);
}

// A read or write cut short by its time-out (or a write by a full queue)
// hands back what the VCI did: the messages it read, the count it sent.
// Without a well-formed count behind the status, none, as for any failure.
TEST_F(AnswerDecodingTest, PartialTransfersHandBackWhatWasDone) {
  Answer(PayloadBuilder().U32(ERR_TIMEOUT).U32(2).Message(CAN, 0, 0, 7, {1, 2}).Message(CAN, 0, 0, 9, {3}));
  // There is room for five and two arrive, so the third entry shows whether the call writes past
  // the count it reports.
  PASSTHRU_MSG messages[5] = {Filled(0xEE), Filled(0xEE), Filled(0xEE), Filled(0xEE), Filled(0xEE)};
  PT_ULONG count = 5;
  EXPECT_EQ(PassThruReadMsgs(1, messages, &count, 200), ERR_TIMEOUT);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(messages[0].Timestamp, 7u);
  EXPECT_EQ(Bytes(messages[1].Data, messages[1].Data + messages[1].DataSize), Bytes{3});
  EXPECT_EQ(messages[2].ProtocolID, Filled(0xEE).ProtocolID);

  // None of these has a usable list of messages behind the time-out: 6 exceeds the room of 5, and
  // the last one announces two messages but holds one. The call still returns ERR_TIMEOUT, not the
  // ERR_FAILED that a bad list gets behind a good status.
  const struct {
    const char* name;
    PayloadBuilder answer;
  } unread[] = {
      {"nothing behind the status", PayloadBuilder().U32(ERR_TIMEOUT)},
      {"a zero count", PayloadBuilder().U32(ERR_TIMEOUT).U32(0)},
      {"more messages than room", PayloadBuilder().U32(ERR_TIMEOUT).U32(6).Message(CAN, 0, 0, 0, {1})},
      {"a message cut off", PayloadBuilder().U32(ERR_TIMEOUT).U32(2).Message(CAN, 0, 0, 0, {1})},
  };
  for (const auto& test : unread) {
    Answer(test.answer);
    // Refilled each time because the previous case cleared this header, which would make the check
    // below pass by itself.
    messages[0] = Filled(0xEE);
    count = 5;
    EXPECT_EQ(PassThruReadMsgs(1, messages, &count, 200), ERR_TIMEOUT) << test.name;
    EXPECT_EQ(count, 0u) << test.name;
    EXPECT_EQ(messages[0].ProtocolID, 0u) << test.name;
  }

  PASSTHRU_MSG sent[3] = {MakeMessage(CAN, {1}), MakeMessage(CAN, {2}), MakeMessage(CAN, {3})};
  // Both statuses can mean that part of the list went out: two of three messages here, and the
  // caller learns which remain from the count.
  for (const PT_LONG status : {ERR_BUFFER_FULL, ERR_TIMEOUT}) {
    Answer(PayloadBuilder().U32(static_cast<uint32_t>(status)).U32(2));
    count = 3;
    EXPECT_EQ(PassThruWriteMsgs(1, sent, &count, 0), status);
    EXPECT_EQ(count, 2u) << "the count sent comes back with " << status;
  }
  // Without a count behind the status the call reports 0 rather than leaving the caller's 3, which
  // would read as everything sent.
  Answer(PayloadBuilder().U32(ERR_BUFFER_FULL));
  count = 3;
  EXPECT_EQ(PassThruWriteMsgs(1, sent, &count, 0), ERR_BUFFER_FULL);
  EXPECT_EQ(count, 0u);
}

TEST_F(AnswerDecodingTest, SingleValueOutputs) {
  PT_ULONG value = 0;
  struct ValueCase {
    std::string name;
    std::function<PT_LONG()> call;
  };
  // Each entry makes a call whose one output is a 32-bit number behind the status. The lambdas
  // refer to the local value, so it has to outlive the list.
  const std::vector<ValueCase> cases = {
      {"Connect ChannelID", [&] { return PassThruConnect(1, CAN, CAN_29BIT_ID, 250000, &value); }},
      {"StartPeriodicMsg MsgID",
       [&] {
         PASSTHRU_MSG m = MakeMessage(CAN, {1});
         return PassThruStartPeriodicMsg(1, &m, &value, 50);
       }},
      {"StartMsgFilter FilterID",
       [&] {
         PASSTHRU_MSG m = MakeMessage(CAN, {1});
         return PassThruStartMsgFilter(1, BLOCK_FILTER, &m, &m, nullptr, &value);
       }},
      {"READ_VBATT millivolts", [&] { return PassThruIoctl(1, READ_VBATT, nullptr, &value); }},
      {"READ_PROG_VOLTAGE millivolts", [&] { return PassThruIoctl(1, READ_PROG_VOLTAGE, nullptr, &value); }},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset so that the result of the previous case cannot pass for this one's.
    value = 0;
    // The value has four different bytes and its top bit set, so swapped bytes or a sign extension
    // would change it.
    Answer(PayloadBuilder().U32(STATUS_NOERROR).U32(0x89ABCDEF));
    EXPECT_EQ(c.call(), STATUS_NOERROR);
    EXPECT_EQ(value, 0x89ABCDEFu);
  }
}

TEST_F(AnswerDecodingTest, WriteMsgsStoresTheCountSent) {
  PASSTHRU_MSG messages[3] = {MakeMessage(CAN, {1}), MakeMessage(CAN, {2}), MakeMessage(CAN, {3})};
  // A good status with fewer messages than given is accepted: the count becomes 2, not the
  // caller's 3.
  Answer(PayloadBuilder().U32(STATUS_NOERROR).U32(2));
  PT_ULONG count = 3;
  EXPECT_EQ(PassThruWriteMsgs(1, messages, &count, 0), STATUS_NOERROR);
  EXPECT_EQ(count, 2u);
}

// The VCI answers its whole list; each caller entry takes the value of the
// pair with its own parameter ID, whatever the order, and keeps that ID.
TEST_F(AnswerDecodingTest, GetConfigFillsEachRequestedParameterFromTheWholeList) {
  // The list holds four pairs of parameter ID and value behind their count, in an order that none
  // of the two-parameter requests below follows.
  const Bytes whole_list = PayloadBuilder()
                               .U32(STATUS_NOERROR)
                               .U32(4)
                               .U32(DATA_RATE).U32(500000)
                               .U32(LOOPBACK).U32(1)
                               .U32(ISO15765_BS).U32(8)
                               .U32(ISO15765_STMIN).U32(20);
  struct GetConfigCase {
    std::string name;
    std::vector<SCONFIG> asked;  // values start at 0xDEAD
    PT_LONG status;
    std::vector<PT_ULONG> values;  // expected values, in the caller's order
  };
  // The last case asks for one listed and one unlisted parameter. LOOPBACK could be filled in but
  // stays at 0xDEAD too, so values are stored for the entire request or not at all.
  const std::vector<GetConfigCase> cases = {
      {"one parameter not listed first", {{LOOPBACK, 0xDEAD}}, STATUS_NOERROR, {1}},
      {"two in another order than the VCI's", {{ISO15765_STMIN, 0xDEAD}, {DATA_RATE, 0xDEAD}}, STATUS_NOERROR, {20, 500000}},
      {"the same parameter twice", {{ISO15765_BS, 0xDEAD}, {ISO15765_BS, 0xDEAD}}, STATUS_NOERROR, {8, 8}},
      {"no parameter at all", {}, STATUS_NOERROR, {}},
      {"a parameter the VCI does not list", {{LOOPBACK, 0xDEAD}, {P1_MAX, 0xDEAD}}, ERR_NOT_SUPPORTED, {0xDEAD, 0xDEAD}},
  };
  for (const GetConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SCONFIG> entries = c.asked;
    // The extra entry also gives the empty request a valid pointer, so that case is about a zero
    // count and not about null.
    entries.push_back({0xAAAA, 0xBBBB});  // past the caller's count: never touched
    SCONFIG_LIST list{static_cast<PT_ULONG>(c.asked.size()), entries.data()};
    Answer(whole_list);
    EXPECT_EQ(PassThruIoctl(1, GET_CONFIG, &list, nullptr), c.status);
    EXPECT_EQ(list.NumOfParams, c.asked.size());
    EXPECT_EQ(list.ConfigPtr, entries.data()) << "the caller's pointer is never changed";
    // Checks the entries by position: values must land in the caller's order, with the IDs
    // unchanged.
    for (size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(entries[i].Parameter, c.asked[i].Parameter) << "entry " << i;
      EXPECT_EQ(entries[i].Value, c.values[i]) << "entry " << i;
    }
    EXPECT_EQ(entries.back().Parameter, 0xAAAAu);
    EXPECT_EQ(entries.back().Value, 0xBBBBu);
  }
}

TEST_F(AnswerDecodingTest, GetConfigReadsNoPairPastTheFirst200) {
  PayloadBuilder answer;
  answer.U32(STATUS_NOERROR).U32(250);
  // Pair i has ID i + 1 and value 1000 + i, so ID 200 is the last pair that is read, with the
  // value 1199.
  for (uint32_t i = 0; i < 250; ++i) answer.U32(i + 1).U32(1000 + i);
  SCONFIG entries[2] = {{200, 0xDEAD}, {1, 0xDEAD}};
  SCONFIG_LIST list{2, entries};
  Answer(answer);
  ASSERT_EQ(PassThruIoctl(1, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
  EXPECT_EQ(entries[0].Value, 1199u);
  EXPECT_EQ(entries[1].Value, 1000u);

  // ID 201 is in the answer, as pair number 201, but past the limit, so it counts as not listed.
  // The second entry still asks for ID 1, which is found and does not save the call.
  entries[0] = {201, 0xDEAD};
  Answer(answer);
  EXPECT_EQ(PassThruIoctl(1, GET_CONFIG, &list, nullptr), ERR_NOT_SUPPORTED);
  EXPECT_EQ(entries[0].Value, 0xDEADu);
}

TEST_F(AnswerDecodingTest, SetConfigLeavesTheCallersListAsItWas) {
  SCONFIG pairs[2] = {{DATA_RATE, 500000}, {LOOPBACK, 0}};
  SCONFIG_LIST list{2, pairs};
  const SCONFIG before[2] = {pairs[0], pairs[1]};
  // The three numbers behind the status are not a reply to SET_CONFIG and must not find their way
  // into the caller's pairs.
  Answer(PayloadBuilder().U32(STATUS_NOERROR).U32(7).U32(8).U32(9));
  EXPECT_EQ(PassThruIoctl(1, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
  EXPECT_EQ(list.NumOfParams, 2u);
  EXPECT_EQ(list.ConfigPtr, pairs);
  EXPECT_EQ(std::memcmp(pairs, before, sizeof before), 0);
}

TEST_F(AnswerDecodingTest, FiveBaudInitAndFastInitOutputs) {
  uint8_t address = 0x33;
  SBYTE_ARRAY input{1, &address};
  uint8_t keys[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // The size starts at 0 and is purely an output here: the call stores two bytes all the same, so
  // a caller has to provide that room whatever the field says.
  SBYTE_ARRAY output{0, keys};
  Answer(PayloadBuilder().U32(STATUS_NOERROR).U32(2).U8(0x08).U8(0x08));
  EXPECT_EQ(PassThruIoctl(1, FIVE_BAUD_INIT, &input, &output), STATUS_NOERROR);
  EXPECT_EQ(output.NumOfBytes, 2u);
  EXPECT_EQ(output.BytePtr, keys);
  // Four bytes are compared so that a write past the two keys would show.
  EXPECT_EQ(Bytes(keys, keys + 4), (Bytes{0x08, 0x08, 0xEE, 0xEE}));

  PASSTHRU_MSG request = MakeMessage(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
  PASSTHRU_MSG response = Filled(0xEE);
  // FAST_INIT gets one message directly behind the status, with no count before it, unlike
  // ReadMsgs.
  Answer(PayloadBuilder().U32(STATUS_NOERROR).Message(ISO14230, 0, 0, 1234, {0x83, 0xF1, 0x10, 0xC1, 0xE9, 0x8F}));
  EXPECT_EQ(PassThruIoctl(1, FAST_INIT, &request, &response), STATUS_NOERROR);
  EXPECT_EQ(response.ProtocolID, PT_ULONG{ISO14230});
  EXPECT_EQ(response.Timestamp, 1234u);
  EXPECT_EQ(response.DataSize, 6u);
  EXPECT_EQ(response.Data[5], 0x8F);
  // The response has six data bytes, so index 6 is the first that must keep its old content.
  EXPECT_EQ(response.Data[6], 0xEE);
}

// A carriage failure leaves the outputs of most calls as they were, but a
// read or write reports the messages it read or sent: none.
TEST_F(AnswerDecodingTest, CarriageFailureIsDeviceNotConnectedAndReadsOrSendsNothing) {
  for (bool fail_send : {true, false}) {
    SCOPED_TRACE(fail_send ? "send fails" : "receive fails");
    // One pass fails in the send and the other in the receive; the caller must see the same result
    // from both.
    carriage.send_status = fail_send ? 0x71 : 0;
    carriage.receive_status = fail_send ? 0 : 0x71;
    carriage.requests.clear();
    PT_ULONG channel = 0xDEAD;
    EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED);
    // Connect has no count to report, so its output keeps the old value, while the read and write
    // below set theirs to 0.
    EXPECT_EQ(channel, 0xDEADu);
    PASSTHRU_MSG messages[2] = {Filled(0xEE), Filled(0xEE)};
    PT_ULONG count = 2;
    EXPECT_EQ(PassThruReadMsgs(1, messages, &count, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(messages[0].ProtocolID | messages[0].RxStatus | messages[0].TxFlags | messages[0].Timestamp |
                  messages[0].DataSize | messages[0].ExtraDataIndex,
              0u)
        << "pMsg[0]'s header is cleared as for a failing status";
    EXPECT_EQ(messages[0].Data[0], 0xEE);
    EXPECT_EQ(messages[1].ProtocolID, Filled(0xEE).ProtocolID);
    PASSTHRU_MSG sent = MakeMessage(CAN, {1, 2});
    count = 1;
    EXPECT_EQ(PassThruWriteMsgs(1, &sent, &count, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(count, 0u);
    // The carriage notes a capacity for each receive. A failed send must end the call before it
    // tries to receive, so the list stays empty in that pass alone.
    EXPECT_EQ(carriage.capacities.empty(), fail_send ? true : false);
    EXPECT_TRUE(TheDeviceState().IsOpen()) << "a carriage failure leaves the device open";
    // Cleared so that the check above looks at the receives of one pass only.
    carriage.capacities.clear();
  }
}

// Malformed answers: each gets a defined status, hands back nothing and
// stays inside every buffer (the sanitizer build checks the last part).
TEST_F(AnswerDecodingTest, MalformedAnswersAreRefused) {
  // The guard has the same type as the messages and directly follows them, so a third message
  // written to the two-message array would land in it.
  struct Guarded {
    PASSTHRU_MSG messages[2];
    PASSTHRU_MSG guard;
  };
  // Static because three messages of more than 4 KB each would take a lot of stack.
  static Guarded read;
  PT_ULONG count = 0;
  PT_ULONG value = 0xDEAD;
  SCONFIG pairs[4];
  SCONFIG_LIST list{3, pairs};  // the caller gave three entries; the fourth must stay untouched
  uint8_t address = 1;
  SBYTE_ARRAY five_in{1, &address};
  // The guard bytes sit right behind the two keys and catch a third key byte.
  struct GuardedKeys {
    uint8_t keys[2];  // room for the two key bytes, as five-baud callers give
    uint8_t guard[2];
  };
  static GuardedKeys key_area{{0xEE, 0xEE}, {0xEE, 0xEE}};
  SBYTE_ARRAY five_out{0, key_area.keys};
  char text[80] = "untouched";
  // Refills the messages before each read, since a refused read clears the first header and the
  // next case must see that happen anew.
  const auto read_two = [&] {
    read = Guarded{{Filled(0xEE), Filled(0xEE)}, Filled(0xEE)};
    count = 2;
    return PassThruReadMsgs(1, read.messages, &count, 0);
  };
  const auto write_one = [&] {
    PASSTHRU_MSG m = MakeMessage(CAN, {1});
    count = 1;
    return PassThruWriteMsgs(1, &m, &count, 0);
  };

  struct MalformedCase {
    std::string name;
    Bytes answer;
    std::function<PT_LONG()> call;
    PT_LONG status;
  };
  // Each case breaks one rule. The ReadMsgs answer with DataSize 4129 really holds 4129 bytes, so
  // only the size limit can refuse it, while the one with DataSize 10 holds three bytes and fails
  // on the end of the answer. The lambdas refer to the locals above and run in the loop below,
  // after the values are reset.
  const std::vector<MalformedCase> cases = {
      {"empty answer", {}, [&] { return PassThruDisconnect(1); }, ERR_FAILED},
      {"answer shorter than its status", {0, 0}, [&] { return PassThruDisconnect(1); }, ERR_FAILED},
      {"ReadMsgs answer shorter than its status", {0, 0}, read_two, ERR_FAILED},
      {"Connect answer without the ChannelID", PayloadBuilder().U32(0).U8(1),
       [&] { return PassThruConnect(1, CAN, 0, 500000, &value); }, ERR_FAILED},
      {"ReadMsgs count missing", PayloadBuilder().U32(0), read_two, ERR_FAILED},
      {"ReadMsgs count above the room given", PayloadBuilder().U32(0).U32(3).Message(CAN, 0, 0, 0, {1}).Message(CAN, 0, 0, 0, {2}).Message(CAN, 0, 0, 0, {3}),
       read_two, ERR_FAILED},
      {"ReadMsgs DataSize above 4128",
       PayloadBuilder().U32(0).U32(1).U32(CAN).U32(0).U32(0).U32(0).U32(PASSTHRU_MSG_DATA_SIZE + 1).U32(0).Raw(Bytes(PASSTHRU_MSG_DATA_SIZE + 1, 0x42)),
       read_two, ERR_FAILED},
      {"ReadMsgs data running past the answer", PayloadBuilder().U32(0).U32(1).U32(CAN).U32(0).U32(0).U32(0).U32(10).U32(0).Raw({1, 2, 3}),
       read_two, ERR_FAILED},
      {"ReadMsgs second message cut short", PayloadBuilder().U32(0).U32(2).Message(CAN, 0, 0, 0, {1}).Raw({0, 0, 0}), read_two,
       ERR_FAILED},
      {"WriteMsgs count above the messages given", PayloadBuilder().U32(0).U32(2), write_one, ERR_FAILED},
      {"WriteMsgs answer shorter than its status", {0, 0}, write_one, ERR_FAILED},
      {"GET_CONFIG pairs missing", PayloadBuilder().U32(0).U32(2).U32(DATA_RATE).U32(500000),
       [&] { return PassThruIoctl(1, GET_CONFIG, &list, nullptr); }, ERR_FAILED},
      {"FIVE_BAUD_INIT bytes missing", PayloadBuilder().U32(0).U32(2).U8(0x08),
       [&] { return PassThruIoctl(1, FIVE_BAUD_INIT, &five_in, &five_out); }, ERR_FAILED},
      {"FIVE_BAUD_INIT more than the two key bytes", PayloadBuilder().U32(0).U32(3).U8(0x08).U8(0x08).U8(0x08),
       [&] { return PassThruIoctl(1, FIVE_BAUD_INIT, &five_in, &five_out); }, ERR_FAILED},
      {"FAST_INIT message DataSize above 4128",
       PayloadBuilder().U32(0).U32(CAN).U32(0).U32(0).U32(0).U32(0xFFFFFFFF).U32(0),
       [&] {
         PASSTHRU_MSG m = MakeMessage(ISO14230, {1});
         // The guard serves as the response here, so the general check on it in the loop also
         // proves that a refused FAST_INIT writes no header.
         return PassThruIoctl(1, FAST_INIT, &m, &read.guard);
       },
       ERR_FAILED},
      {"GetLastError text without terminator", PayloadBuilder().U32(ERR_FAILED).Raw({'a', 'b', 'c'}),
       [&] { return PassThruGetLastError(text); }, ERR_FAILED},
  };

  // The guard is checked in every case, also in those that run before the first read has filled
  // it.
  read = Guarded{{Filled(0xEE), Filled(0xEE)}, Filled(0xEE)};
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    value = 0xDEAD;
    // Restores the caller's three entries, so that a change to the list in one case cannot reach
    // the next.
    list = {3, pairs};
    // Replaces the queue instead of appending, so an answer that a case did not use is not taken
    // by the next.
    carriage.answers = {c.answer};
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(value, 0xDEADu);
    EXPECT_EQ(read.guard.ProtocolID, Filled(0xEE).ProtocolID);
    // The size stays at 0 for one key byte too few and for one too many: a short reply is not
    // handed over in part and a long one is not cut to fit.
    EXPECT_EQ(five_out.NumOfBytes, 0u);
    EXPECT_EQ(Bytes(key_area.keys, key_area.keys + 2), (Bytes{0xEE, 0xEE}));
    EXPECT_EQ(Bytes(key_area.guard, key_area.guard + 2), (Bytes{0xEE, 0xEE}));
    // Matches on the start of the case name, because only the read and write cases set the count.
    // A new case for these calls needs the same prefix or it skips these checks.
    if (c.name.rfind("ReadMsgs", 0) == 0 || c.name.rfind("WriteMsgs", 0) == 0) {
      EXPECT_EQ(count, 0u);
    }
    if (c.name.rfind("ReadMsgs", 0) == 0) {
      // In the case with the second message cut short the first one is complete, with one data
      // byte; a size of 0 shows that it was not handed over either.
      EXPECT_EQ(read.messages[0].DataSize, 0u);
      EXPECT_EQ(read.messages[1].ProtocolID, Filled(0xEE).ProtocolID) << "nothing decoded from a refused answer";
    }
  }
  // The answer holds just the characters abc behind its status; the call adds the words and
  // brackets around them and must not read on in search of a terminator.
  EXPECT_STREQ(text, "Quillet Broken [abc]") << "a text ends at the end of the answer";
}

TEST_F(AnswerDecodingTest, AnswerLargerThanTheCallsBufferIsNotStored) {
  struct OversizeCase {
    std::string name;
    size_t answer_size;
    std::function<PT_LONG()> call;
  };
  PT_ULONG channel = 0xDEAD;
  PT_ULONG count = 1;
  PASSTHRU_MSG message = Filled(0xEE);
  // Each answer is one byte longer than the buffer of its call, which is larger for ReadMsgs than
  // for Connect.
  const std::vector<OversizeCase> cases = {
      {"Connect answer past 8082 bytes", 8083, [&] { return PassThruConnect(1, CAN, 0, 500000, &channel); }},
      {"ReadMsgs answer past 33280 bytes", 33281, [&] { return PassThruReadMsgs(1, &message, &count, 0); }},
  };
  for (const OversizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All zeros begin with the status STATUS_NOERROR, so an error can come only from the size.
    Bytes answer(c.answer_size, 0);
    Answer(answer);
    // An answer that does not fit counts as a carriage failure, not as a malformed answer, which
    // would give ERR_FAILED.
    EXPECT_EQ(c.call(), ERR_DEVICE_NOT_CONNECTED);
  }
  EXPECT_EQ(channel, 0xDEADu);
  // As with other carriage failures, the read sets its count to 0 and clears the first header,
  // while the channel from Connect keeps its old value.
  EXPECT_EQ(count, 0u) << "no message was read";
  EXPECT_EQ(message.ProtocolID, 0u);
  // Fixes the buffer size each call offers to the carriage, in the order of the cases.
  EXPECT_EQ(carriage.capacities, (std::vector<uint16_t>{8082, 33280}));
}

}  // namespace
}  // namespace tarvik::testing
