// Every call's request payload, byte for byte, and the buffer capacity its
// answer is fetched with.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/api/tarvik_32.h"
#include "tests/support/open_device_fixture.h"

namespace tarvik::testing {
namespace {

// Checks the bytes each driver call hands to the carriage, and which calls are refused before
// anything is sent. Table rows pair a lambda with its expected payload and answer capacity; the
// loop queues a success answer, runs the call and compares what the carriage recorded. Payloads
// start with a one-byte opcode followed by 32-bit fields, and messages or byte arrays come last.
// The remaining tests cover the size limit, malformed input and the time-outs passed along with a
// request.
struct RequestCase {
  std::string name;
  std::function<PT_LONG()> call;
  Bytes request;
  // Connect and Disconnect fetch their answers with 8082 bytes, the other calls in the table with
  // 33280.
  uint16_t answer_capacity;
};

class RequestEncodingTest : public OpenDeviceTest {};

TEST_F(RequestEncodingTest, EachCallSendsItsPayload) {
  PT_ULONG out = 0;
  // Both an input and an output of the message calls, so the lambdas that use it set it again just
  // before calling.
  PT_ULONG count = 0;
  // The read row passes this array as its buffer before the write rows send it. That works because
  // the all-zero answer reports no messages, so the contents stay as built here.
  PASSTHRU_MSG messages[2] = {MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}, ISO15765_FRAME_PAD),
                              MakeMessage(CAN, {0xAB})};
  PASSTHRU_MSG empty = MakeMessage(CAN, {});
  PASSTHRU_MSG mask = MakeMessage(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
  PASSTHRU_MSG pattern = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE8});
  PASSTHRU_MSG flow = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0});
  SCONFIG pairs[2] = {{DATA_RATE, 500000}, {LOOPBACK, 1}};
  SCONFIG_LIST list{2, pairs};
  SCONFIG room[2] = {};
  SCONFIG_LIST config_out{0, room};  // asks for nothing, so an empty list answers it
  uint8_t address[1] = {0x33};
  SBYTE_ARRAY five_baud_in{1, address};
  uint8_t keys[8] = {};
  // A zero count is accepted for this output as long as the pointer is real.
  SBYTE_ARRAY five_baud_out{0, keys};
  uint8_t lookup[2] = {0x6B, 0x6C};
  SBYTE_ARRAY lookup_table{2, lookup};
  PASSTHRU_MSG fast_init_out{};
  char text[80];

  // A message without data is its 24-byte header alone, with no padding for the unused data area.
  const Bytes header_only_message = PayloadBuilder().Message(CAN, 0, 0, 0, {});
  // The Connect row is written out by hand, which pins the byte order independently of
  // PayloadBuilder: 500000 is 0x0007A120 and goes out as 00 07 A1 20, high byte first. Neither
  // Connect nor SetProgrammingVoltage sends its DeviceID; the checks use it and the payload leaves
  // it out.
  const std::vector<RequestCase> cases = {
      {"Connect ISO15765 500000",
       [&] { return PassThruConnect(1, ISO15765, 0, 500000, &out); },
       {0x03, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xA1, 0x20},
       8082},
      {"Disconnect", [&] { return PassThruDisconnect(7); }, PayloadBuilder().U8(4).U32(7), 8082},
      {"ReadMsgs room 10, 100 ms",
       [&] {
         // For a read this is the room in the array, and it is sent as the second field, before
         // the time-out.
         count = 2;
         return PassThruReadMsgs(1, messages, &count, 100);
       },
       PayloadBuilder().U8(5).U32(1).U32(2).U32(100),
       33280},
      {"WriteMsgs no message",
       [&] {
         // A write of zero messages is still sent, as a header of 13 bytes with a zero count.
         count = 0;
         return PassThruWriteMsgs(3, messages, &count, 250);
       },
       PayloadBuilder().U8(6).U32(3).U32(0).U32(250),
       33280},
      {"WriteMsgs two messages of different sizes",
       [&] {
         // Messages follow each other with only their used data: 13 bytes of header, then 24 + 6
         // and 24 + 1, make 68 bytes. The second one starts where the first one's data ends, not
         // at a fixed step.
         count = 2;
         return PassThruWriteMsgs(3, messages, &count, 250);
       },
       PayloadBuilder()
           .U8(6).U32(3).U32(2).U32(250)
           .Message(ISO15765, 0, ISO15765_FRAME_PAD, 0, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C})
           .Message(CAN, 0, 0, 0, {0xAB}),
       33280},
      {"StartPeriodicMsg with an empty message (24-byte form)",
       [&] { return PassThruStartPeriodicMsg(2, &empty, &out, 100); },
       PayloadBuilder().U8(7).U32(2).U32(100).Raw(header_only_message),
       33280},
      {"StopPeriodicMsg", [&] { return PassThruStopPeriodicMsg(2, 9); }, PayloadBuilder().U8(8).U32(2).U32(9), 33280},
      {"StartMsgFilter without flow control",
       [&] { return PassThruStartMsgFilter(2, PASS_FILTER, &mask, &pattern, nullptr, &out); },
       PayloadBuilder()
           .U8(9).U32(2).U32(PASS_FILTER)
           .Message(ISO15765, 0, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF})
           .Message(ISO15765, 0, 0, 0, {0x00, 0x00, 0x07, 0xE8}),
       33280},
      {"StartMsgFilter with flow control",
       [&] { return PassThruStartMsgFilter(2, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &out); },
       PayloadBuilder()
           .U8(9).U32(2).U32(FLOW_CONTROL_FILTER)
           .Message(ISO15765, 0, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF})
           .Message(ISO15765, 0, 0, 0, {0x00, 0x00, 0x07, 0xE8})
           .Message(ISO15765, 0, 0, 0, {0x00, 0x00, 0x07, 0xE0}),
       33280},
      {"StopMsgFilter", [&] { return PassThruStopMsgFilter(2, 4); }, PayloadBuilder().U8(10).U32(2).U32(4), 33280},
      {"SetProgrammingVoltage pin 15 at 5 V",
       [&] { return PassThruSetProgrammingVoltage(1, 15, 5000); },
       PayloadBuilder().U8(11).U32(15).U32(5000),
       33280},
      {"SetProgrammingVoltage short to ground",
       [&] { return PassThruSetProgrammingVoltage(1, 12, SHORT_TO_GROUND); },
       PayloadBuilder().U8(11).U32(12).U32(0xFFFFFFFE),
       33280},
      {"GetLastError is the opcode alone", [&] { return PassThruGetLastError(text); }, {0x0D}, 33280},
      {"Ioctl CLEAR_RX_BUFFER with no input or output",
       [&] { return PassThruIoctl(5, CLEAR_RX_BUFFER, nullptr, nullptr); },
       {0x0E, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x08},
       33280},
      {"Ioctl GET_CONFIG sends no parameters",
       [&] { return PassThruIoctl(5, GET_CONFIG, &config_out, nullptr); },
       PayloadBuilder().U8(14).U32(5).U32(GET_CONFIG),
       33280},
      {"Ioctl SET_CONFIG sends the list",
       [&] { return PassThruIoctl(5, SET_CONFIG, &list, nullptr); },
       PayloadBuilder().U8(14).U32(5).U32(SET_CONFIG).U32(2).U32(DATA_RATE).U32(500000).U32(LOOPBACK).U32(1),
       33280},
      {"Ioctl READ_VBATT",
       [&] { return PassThruIoctl(5, READ_VBATT, nullptr, &out); },
       PayloadBuilder().U8(14).U32(5).U32(READ_VBATT),
       33280},
      {"Ioctl FIVE_BAUD_INIT sends the byte array",
       [&] { return PassThruIoctl(5, FIVE_BAUD_INIT, &five_baud_in, &five_baud_out); },
       PayloadBuilder().U8(14).U32(5).U32(FIVE_BAUD_INIT).U32(1).U8(0x33),
       33280},
      {"Ioctl FAST_INIT sends the message",
       [&] { return PassThruIoctl(5, FAST_INIT, &messages[1], &fast_init_out); },
       PayloadBuilder().U8(14).U32(5).U32(FAST_INIT).Message(CAN, 0, 0, 0, {0xAB}),
       33280},
      {"Ioctl ADD_TO_FUNCT_MSG_LOOKUP_TABLE",
       [&] { return PassThruIoctl(5, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &lookup_table, nullptr); },
       PayloadBuilder().U8(14).U32(5).U32(ADD_TO_FUNCT_MSG_LOOKUP_TABLE).U32(2).U8(0x6B).U8(0x6C),
       33280},
      {"Ioctl READ_PROG_VOLTAGE",
       [&] { return PassThruIoctl(5, READ_PROG_VOLTAGE, nullptr, &out); },
       PayloadBuilder().U8(14).U32(5).U32(READ_PROG_VOLTAGE),
       33280},
  };

  // A success answer whose outputs are all zero suits every call.
  const Bytes zero_answer(64, 0);
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks below expect exactly one entry and read index 0, so the records of the previous
    // row have to go first.
    carriage.requests.clear();
    carriage.capacities.clear();
    // Assigned anew so that each row starts with exactly one queued answer, whatever the call
    // before it consumed.
    carriage.answers = {zero_answer};
    EXPECT_EQ(c.call(), STATUS_NOERROR);
    // An ASSERT because the next line indexes the list; if it fails, the remaining rows are not
    // run.
    ASSERT_EQ(carriage.requests.size(), 1u);
    EXPECT_EQ(carriage.requests[0], c.request);
    ASSERT_EQ(carriage.capacities.size(), 1u);
    EXPECT_EQ(carriage.capacities[0], c.answer_capacity);
  }
}

// With the standard's 4128-byte data area a full message takes 4152 bytes. Seven make 13 + 29064 =
// 29077 bytes and pass, eight make 33229 and are refused. The request limit thus lies between the
// two, below the 33280 bytes used for answers.
TEST_F(RequestEncodingTest, SevenFullMessagesFitOneRequestEightDoNot) {
  // Static storage keeps about 33 KB of messages off the stack.
  static PASSTHRU_MSG messages[8];
  for (PASSTHRU_MSG& m : messages) {
    m = MakeMessage(ISO15765, {});
    m.DataSize = PASSTHRU_MSG_DATA_SIZE;
    std::fill(std::begin(m.Data), std::end(m.Data), 0x5A);
  }
  // Status 0 and a count of 7. One answer is enough, because the second write is refused before it
  // would need one.
  carriage.answers = {PayloadBuilder().U32(0).U32(7)};
  PT_ULONG count = 7;
  EXPECT_EQ(PassThruWriteMsgs(1, messages, &count, 0), STATUS_NOERROR);
  ASSERT_EQ(carriage.requests.size(), 1u);
  EXPECT_EQ(carriage.requests[0].size(), 13u + 7 * (24 + PASSTHRU_MSG_DATA_SIZE));
  EXPECT_EQ(count, 7u);

  count = 8;
  EXPECT_EQ(PassThruWriteMsgs(1, messages, &count, 0), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(carriage.requests.size(), 1u) << "an oversized request is never sent";
  // The count was 8 before the call, so a refused write resets it and does not leave the caller's
  // number standing.
  EXPECT_EQ(count, 0u);
}

// These faults show up only while the payload is being built, after the simple pointer checks have
// passed. The status tells them apart: a bad message size, a request that grows too long, or a
// count with no data behind it.
TEST_F(RequestEncodingTest, RequestsThatCannotBeBuiltAreRefusedBeforeSending) {
  PASSTHRU_MSG oversized = MakeMessage(CAN, {});
  // One byte past the largest size, which the test above accepts. The size must be refused before
  // any copying, since the data area ends there.
  oversized.DataSize = PASSTHRU_MSG_DATA_SIZE + 1;
  // The array really holds 40000 bytes, so its length is the only thing wrong with it.
  static uint8_t big[40000];
  SBYTE_ARRAY too_long{sizeof big, big};
  // The structure itself is not NULL, so the refusal has to come from looking inside it: three
  // bytes are claimed and none are there.
  SBYTE_ARRAY dangling{3, nullptr};
  SCONFIG_LIST no_pairs{2, nullptr};
  PT_ULONG id = 0;
  PT_ULONG count = 1;

  struct RefusalCase {
    std::string name;
    std::function<PT_LONG()> call;
    PT_LONG status;
  };
  const std::vector<RefusalCase> cases = {
      {"message DataSize past the data area", [&] { return PassThruStartPeriodicMsg(1, &oversized, &id, 10); },
       ERR_INVALID_MSG},
      {"WriteMsgs with a message past the data area",
       [&] {
         // The row needs one message to be examined; with a count of zero the oversized one would
         // not be looked at.
         count = 1;
         return PassThruWriteMsgs(1, &oversized, &count, 0);
       },
       ERR_INVALID_MSG},
      {"byte array longer than a request", [&] { return PassThruIoctl(1, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &too_long, nullptr); },
       ERR_EXCEEDED_LIMIT},
      {"byte array bytes behind NULL",
       [&] { return PassThruIoctl(1, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &dangling, nullptr); }, ERR_NULL_PARAMETER},
      {"configuration pairs behind NULL", [&] { return PassThruIoctl(1, SET_CONFIG, &no_pairs, nullptr); },
       ERR_NULL_PARAMETER},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.status);
  }
  // One check after the loop covers all the rows, because the list is not cleared between them.
  EXPECT_TRUE(carriage.requests.empty());
  EXPECT_EQ(count, 0u) << "WriteMsgs reports nothing sent";
}

// The VCI spends a read's or write's time-out before it answers, so the
// carriage is told how long that may be; other calls carry none.
TEST_F(RequestEncodingTest, ReadsAndWritesTellTheCarriageTheirTimeOut) {
  PASSTHRU_MSG message = MakeMessage(CAN, {1});
  PT_ULONG count = 1;
  // The returned statuses are ignored here; only the time-out recorded with each request matters.
  PassThruReadMsgs(1, &message, &count, 250);
  // The read may have changed the count, and the write should again have one message to send.
  count = 1;
  PassThruWriteMsgs(1, &message, &count, 60000);
  PT_ULONG channel = 0;
  PassThruConnect(1, CAN, 0, 500000, &channel);
  PassThruIoctl(1, CLEAR_RX_BUFFER, nullptr, nullptr);
  // The entries stand in call order. Connect and Ioctl each record a 0 instead of leaving their
  // entry out, and 60000 arrives without being capped.
  EXPECT_EQ(carriage.call_timeouts, (std::vector<uint32_t>{250, 60000, 0, 0}));
}

}  // namespace
}  // namespace tarvik::testing
