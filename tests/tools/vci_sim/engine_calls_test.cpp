// The engine's answers to the calls that set a session up: connect and its
// refusals, IDs the VCI never gave out, configuration, filters, voltages,
// and the last error's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/tools/vci_sim/engine_test_support.h"

namespace tarvik::testing {
namespace {

// Sends hand-built requests straight to a simulated engine and checks the status word that begins
// each answer. A request is a call byte followed by little more than 32-bit fields and messages;
// an answer that carries data puts it after the status, and AnswerReader takes it off in order.
// SetUp starts the engine before each fixture test. Inside a test the channels, filters and pin
// voltages build up from call to call, so the order of the checks matters. The battery test builds
// its own engine, because the voltage it measures is a construction option.
class EngineCallsTest : public EngineTest {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(EngineCallsTest, ConnectChecksProtocolFlagsAndRate) {
  struct ConnectCase {
    const char* name;
    uint32_t protocol;
    uint32_t flags;
    uint32_t rate;
    uint32_t status;
  };
  // Each row has one wrong argument, so the status shows which check refused it. A J1850 protocol
  // is known but not offered and differs from an unknown number such as 0x99. Flags and rates are
  // judged per protocol: 500000 passes for CAN but not for ISO14230, and 10400 is refused on CAN.
  const ConnectCase cases[] = {
      {"J1850VPW", J1850VPW, 0, 10400, ERR_NOT_SUPPORTED},
      {"J1850PWM", J1850PWM, 0, 41600, ERR_NOT_SUPPORTED},
      {"unknown protocol", 0x99, 0, 500000, ERR_INVALID_PROTOCOL_ID},
      {"protocol 0", 0, 0, 500000, ERR_INVALID_PROTOCOL_ID},
      {"K-line flag on CAN", CAN, ISO9141_NO_CHECKSUM, 500000, ERR_INVALID_FLAGS},
      {"CAN flag on the K-line", ISO9141, CAN_29BIT_ID, 10400, ERR_INVALID_FLAGS},
      {"CAN at a K-line rate", CAN, 0, 10400, ERR_INVALID_BAUDRATE},
      {"ISO14230 at a CAN rate", ISO14230, 0, 500000, ERR_INVALID_BAUDRATE},
  };
  for (const ConnectCase& c : cases) {
    // Names the row in a failure message, since all rows share one EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Status(ConnectRequest(c.protocol, c.flags, c.rate)), c.status);
  }
  EXPECT_NE(LastError(), "");
}

TEST_F(EngineCallsTest, EachProtocolConnectsOnceAndTheKLineOnlyOnce) {
  // All three channels stay open together, CAN and ISO15765 even at different rates; only a
  // repeated protocol or a shared K-line is in conflict.
  const uint32_t can = Connect(CAN, CAN_ID_BOTH, 250000);
  const uint32_t iso15765 = Connect(ISO15765, CAN_29BIT_ID, 500000);
  const uint32_t iso9141 = Connect(ISO9141, ISO9141_NO_CHECKSUM, 10400);
  EXPECT_NE(can, iso15765);
  EXPECT_NE(iso15765, iso9141);
  // Flags and rate differ from those of the open CAN channel, so the protocol alone makes it a
  // duplicate.
  EXPECT_EQ(Status(ConnectRequest(CAN, 0, 500000)), ERR_CHANNEL_IN_USE);
  EXPECT_EQ(Status(ConnectRequest(ISO14230, 0, 10400)), ERR_CHANNEL_IN_USE) << "same pins as ISO9141";

  // Call 4 is Disconnect. The ID is dead as soon as it succeeds, so repeating it is an unknown
  // channel and not a harmless no-op. It also frees the K-line, without which the ISO14230 connect
  // below would be refused again.
  EXPECT_EQ(Status(PayloadBuilder().U8(4).U32(iso9141)), STATUS_NOERROR);
  EXPECT_EQ(Status(PayloadBuilder().U8(4).U32(iso9141)), ERR_INVALID_CHANNEL_ID);
  EXPECT_NE(Connect(ISO14230, 0, 10400), iso9141) << "a new channel gets a new ID";
}

TEST_F(EngineCallsTest, CallsOnAChannelTheVciNeverGaveOut) {
  const uint32_t can = Connect(CAN);
  // Only one channel is open, so any other number is an ID that was not given out.
  const uint32_t wrong = can + 7;
  struct WrongIdCase {
    const char* name;
    Bytes request;
  };
  // The channel is checked before what the call names inside it: the stop calls pass message or
  // filter ID 1, which was never started, and still report the channel.
  const WrongIdCase cases[] = {
      {"Disconnect", PayloadBuilder().U8(4).U32(wrong)},
      {"ReadMsgs", ReadRequest(wrong, 1, 0)},
      {"WriteMsgs", WriteRequest(wrong, 0, CAN, {0, 0, 7, 0xE0, 1})},
      {"StartPeriodicMsg", PayloadBuilder().U8(7).U32(wrong).U32(100).Message(CAN, 0, 0, 0, {0, 0, 7, 0xE0})},
      {"StopPeriodicMsg", PayloadBuilder().U8(8).U32(wrong).U32(1)},
      {"StopMsgFilter", PayloadBuilder().U8(10).U32(wrong).U32(1)},
      {"GET_CONFIG", IoctlRequest(wrong, GET_CONFIG)},
      {"CLEAR_RX_BUFFER", IoctlRequest(wrong, CLEAR_RX_BUFFER)},
  };
  for (const WrongIdCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Status(c.request), ERR_INVALID_CHANNEL_ID);
  }
  EXPECT_EQ(LastError(), "Invalid channel ID " + std::to_string(wrong));

  // With a valid channel the inner ID is what fails, and filters (call 10) and periodic messages
  // (call 8) each have their own error code.
  EXPECT_EQ(Status(PayloadBuilder().U8(10).U32(can).U32(42)), ERR_INVALID_FILTER_ID);
  EXPECT_EQ(LastError(), "Invalid filter ID 42");
  EXPECT_EQ(Status(PayloadBuilder().U8(8).U32(can).U32(42)), ERR_INVALID_MSG_ID);
  EXPECT_EQ(Status(IoctlRequest(can, 6)), ERR_INVALID_IOCTL_ID);
}

TEST_F(EngineCallsTest, LastErrorDescribesTheLastCallAndIsEmptyBeforeAny) {
  // Call 13 returns the last call's status and then its text, ending in a zero byte. With nothing
  // to report the text is that single zero byte, not an absent field.
  AnswerReader fresh = Call({13});
  EXPECT_EQ(fresh.U32(), STATUS_NOERROR);
  EXPECT_EQ(fresh.Raw(fresh.Remaining()), Bytes{0});

  EXPECT_EQ(Status(ConnectRequest(J1850PWM, 0, 41600)), ERR_NOT_SUPPORTED);
  AnswerReader failed = Call({13});
  // The status word belongs to the failed connect, not to call 13 itself, which succeeded in
  // fetching it.
  EXPECT_EQ(failed.U32(), ERR_NOT_SUPPORTED);
  const Bytes text = failed.Raw(failed.Remaining());
  EXPECT_EQ(std::string(text.begin(), text.end()), std::string("Protocol 2 is not supported by this VCI") + '\0');
  EXPECT_EQ(LastError(), "Protocol 2 is not supported by this VCI") << "asking does not change it";

  Connect(CAN);  // a success clears it: an older failure is not described
  AnswerReader after = Call({13});
  EXPECT_EQ(after.U32(), STATUS_NOERROR);
  EXPECT_EQ(after.Raw(after.Remaining()), Bytes{0});
}

TEST_F(EngineCallsTest, MalformedRequestsFail) {
  EXPECT_EQ(Status({}), ERR_FAILED);
  // Two bytes after the call byte are too few for even one 32-bit field.
  EXPECT_EQ(Status({3, 0, 0}), ERR_FAILED);
  // This test opens no channel, yet the status is ERR_FAILED and not ERR_INVALID_CHANNEL_ID: the
  // request must parse as a whole before its channel ID is looked at.
  EXPECT_EQ(Status(PayloadBuilder().U8(6).U32(1).U32(2).U32(0).Message(CAN, 0, 0, 0, {1, 2, 3, 4})), ERR_FAILED)
      << "two messages announced, one sent";
  // A call byte the engine does not know is told apart from a known call with bad contents.
  EXPECT_EQ(Status({0x42}), ERR_NOT_SUPPORTED);
}

TEST_F(EngineCallsTest, GetConfigListsEachProtocolsParametersWithTheirDefaults) {
  const uint32_t channel = Connect(ISO15765, 0, 500000);
  AnswerReader answer = Call(IoctlRequest(channel, GET_CONFIG));
  ASSERT_EQ(answer.U32(), STATUS_NOERROR);
  // The word after the status is the number of pairs, so the ASSERT above must pass before it can
  // size the vector.
  std::vector<std::pair<uint32_t, uint32_t>> pairs(answer.U32());
  for (auto& [parameter, value] : pairs) {
    parameter = answer.U32();
    value = answer.U32();
  }
  // Comparing vectors fixes the order and number of the pairs as well as their values;
  // SetConfigSetsAllOrNothing reads them by position and depends on this order. DATA_RATE is the
  // rate given to Connect, not a constant default.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {DATA_RATE, 500000},  {LOOPBACK, 0},   {BIT_SAMPLE_POINT, 80}, {SYNC_JUMP_WIDTH, 15},    {ISO15765_BS, 0},
      {ISO15765_STMIN, 0}, {BS_TX, 0xFFFF}, {STMIN_TX, 0xFFFF},     {ISO15765_WFT_MAX, 0},
  };
  EXPECT_EQ(pairs, expected);

  const uint32_t kline = Connect(ISO9141, 0, 10400);
  AnswerReader kline_answer = Call(IoctlRequest(kline, GET_CONFIG));
  ASSERT_EQ(kline_answer.U32(), STATUS_NOERROR);
  const uint32_t count = kline_answer.U32();
  std::map<uint32_t, uint32_t> kline_values;
  for (uint32_t i = 0; i < count; ++i) {
    // Read in its own statement because the parameter comes first in the answer. In C++17 the
    // right side of an assignment is evaluated first, so two reads in one assignment would swap
    // parameter and value.
    const uint32_t parameter = kline_answer.U32();
    kline_values[parameter] = kline_answer.U32();
  }
  // A parameter missing from the answer would be inserted by operator[] as 0 and fail its
  // comparison.
  EXPECT_EQ(kline_values[P1_MAX], 40u);
  EXPECT_EQ(kline_values[P3_MIN], 110u);
  EXPECT_EQ(kline_values[P4_MIN], 10u);
  EXPECT_EQ(kline_values[W1], 300u);
  EXPECT_EQ(kline_values[TIDLE], 300u);
  EXPECT_EQ(kline_values[TINIL], 25u);
  EXPECT_EQ(kline_values[TWUP], 50u);
  // count() is used because operator[] would add the key it is meant to find absent.
  EXPECT_EQ(kline_values.count(ISO15765_BS), 0u);
}

TEST_F(EngineCallsTest, SetConfigSetsAllOrNothing) {
  const uint32_t channel = Connect(ISO15765, 0, 500000);
  struct SetCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    uint32_t status;
  };
  // Two rows put a valid ISO15765_BS of 8 ahead of the bad pair. An engine that applied pairs as
  // it went would leave 8 behind, which the read below would show.
  const SetCase cases[] = {
      {"LOOPBACK 2", {{ISO15765_BS, 8}, {LOOPBACK, 2}}, ERR_INVALID_IOCTL_VALUE},
      {"DATA_RATE off the list", {{DATA_RATE, 123456}}, ERR_INVALID_IOCTL_VALUE},
      {"BS above a byte", {{ISO15765_BS, 0x100}}, ERR_INVALID_IOCTL_VALUE},
      {"STMIN_TX 0x100", {{STMIN_TX, 0x100}}, ERR_INVALID_IOCTL_VALUE},
      {"K-line parameter on CAN", {{ISO15765_BS, 8}, {P1_MAX, 40}}, ERR_NOT_SUPPORTED},
      {"unknown parameter", {{0x7777, 1}}, ERR_NOT_SUPPORTED},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Status(SetConfigRequest(channel, c.pairs)), c.status);
  }
  AnswerReader unchanged = Call(IoctlRequest(channel, GET_CONFIG));
  // Skips the status and the pair count, which leaves the reader at the first pair.
  unchanged.U32();
  unchanged.U32();
  EXPECT_EQ(unchanged.U32(), DATA_RATE);
  EXPECT_EQ(unchanged.U32(), 500000u);
  EXPECT_EQ(unchanged.U32(), LOOPBACK);
  EXPECT_EQ(unchanged.U32(), 0u);
  EXPECT_EQ(unchanged.U32(), BIT_SAMPLE_POINT);
  // Skips three words: the value of BIT_SAMPLE_POINT, then SYNC_JUMP_WIDTH and its value.
  // ISO15765_BS is the next pair.
  unchanged.U32();
  unchanged.U32();
  unchanged.U32();
  EXPECT_EQ(unchanged.U32(), ISO15765_BS);
  EXPECT_EQ(unchanged.U32(), 0u) << "nothing of a refused list is applied";

  // STMIN_TX accepts 0xFFFF, its default, although the smaller 0x100 was refused above, so its
  // range is not one plain upper limit.
  EXPECT_EQ(Status(SetConfigRequest(channel, {{DATA_RATE, 250000}, {LOOPBACK, 1}, {STMIN_TX, 0xFFFF}})), STATUS_NOERROR);
  AnswerReader changed = Call(IoctlRequest(channel, GET_CONFIG));
  changed.U32();
  changed.U32();
  changed.U32();
  EXPECT_EQ(changed.U32(), 250000u);
  changed.U32();
  EXPECT_EQ(changed.U32(), 1u);
}

TEST_F(EngineCallsTest, FilterChecksAndLimits) {
  const uint32_t can = Connect(CAN);
  const uint32_t iso = Connect(ISO15765);
  const Bytes id_mask{0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes id_7e8{0, 0, 0x07, 0xE8};
  struct FilterCase {
    const char* name;
    Bytes request;
    uint32_t status;
  };
  // Call 9 carries the channel, the filter type, the mask, the pattern and, for flow control, a
  // third message. In the size rows for 13 and three bytes, all messages of the row have equal
  // length, so the length itself is refused and not a mismatch. A refused row must leave no filter
  // behind, or the count up to kMaxFilters below would end early.
  const FilterCase cases[] = {
      {"filter type 4", PayloadBuilder().U8(9).U32(can).U32(4).Message(CAN, 0, 0, 0, id_mask).Message(CAN, 0, 0, 0, id_7e8),
       ERR_FAILED},
      {"flow control filter on CAN",
       PayloadBuilder().U8(9).U32(can).U32(FLOW_CONTROL_FILTER).Message(CAN, 0, 0, 0, id_mask).Message(CAN, 0, 0, 0, id_7e8).Message(CAN, 0, 0, 0, id_7e8),
       ERR_FAILED},
      {"flow control filter without its message",
       PayloadBuilder().U8(9).U32(iso).U32(FLOW_CONTROL_FILTER).Message(ISO15765, 0, 0, 0, id_mask).Message(ISO15765, 0, 0, 0, id_7e8),
       ERR_NULL_PARAMETER},
      {"mask of another protocol",
       PayloadBuilder().U8(9).U32(can).U32(PASS_FILTER).Message(ISO15765, 0, 0, 0, id_mask).Message(CAN, 0, 0, 0, id_7e8),
       ERR_MSG_PROTOCOL_ID},
      {"mask and pattern of different sizes",
       PayloadBuilder().U8(9).U32(can).U32(PASS_FILTER).Message(CAN, 0, 0, 0, id_mask).Message(CAN, 0, 0, 0, {0, 0, 7}),
       ERR_INVALID_MSG},
      {"mask of 13 bytes",
       PayloadBuilder().U8(9).U32(can).U32(PASS_FILTER).Message(CAN, 0, 0, 0, Bytes(13, 0xFF)).Message(CAN, 0, 0, 0, Bytes(13, 0)),
       ERR_INVALID_MSG},
      {"flow control filter of three bytes",
       PayloadBuilder().U8(9).U32(iso).U32(FLOW_CONTROL_FILTER).Message(ISO15765, 0, 0, 0, {0xFF, 0xFF, 0xFF}).Message(ISO15765, 0, 0, 0, {0, 7, 0xE8}).Message(ISO15765, 0, 0, 0, {0, 7, 0xE0}),
       ERR_INVALID_MSG},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Status(c.request), c.status);
  }

  AnswerReader first = Call(FlowControlFilterRequest(iso, 0x7E8, 0x7E0));
  ASSERT_EQ(first.U32(), STATUS_NOERROR);
  const uint32_t first_id = first.U32();
  // One shared ID is enough for a refusal: this request repeats only the pattern 0x7E8, the next
  // only the flow control ID 0x7E0.
  EXPECT_EQ(Status(FlowControlFilterRequest(iso, 0x7E8, 0x7E1)), ERR_NOT_UNIQUE);
  EXPECT_EQ(Status(FlowControlFilterRequest(iso, 0x7E9, 0x7E0)), ERR_NOT_UNIQUE);
  EXPECT_EQ(Status(FlowControlFilterRequest(iso, 0x18DAF110, 0x18DA10F1, CAN_29BIT_ID)), ERR_INVALID_MSG)
      << "a 29-bit filter on an 11-bit channel";

  std::vector<uint32_t> ids{first_id};
  // Starts at 1 because the first filter already counts, so the loop ends with exactly kMaxFilters
  // on the channel. Each step uses a new pair, such as 0x701 and 0x601, to stay clear of
  // ERR_NOT_UNIQUE.
  for (uint32_t i = 1; i < vcisim::kMaxFilters; ++i) {
    AnswerReader answer = Call(FlowControlFilterRequest(iso, 0x700 + i, 0x600 + i));
    ASSERT_EQ(answer.U32(), STATUS_NOERROR);
    ids.push_back(answer.U32());
  }
  // Both IDs are unused, so only the limit can refuse this one.
  EXPECT_EQ(Status(FlowControlFilterRequest(iso, 0x7FF, 0x6FF)), ERR_EXCEEDED_LIMIT);
  // std::unique finds only neighbouring duplicates, hence the sort. It also reorders ids, which is
  // why first_id is kept apart for the stop below.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "filter IDs are distinct";
  EXPECT_EQ(Status(PayloadBuilder().U8(10).U32(iso).U32(first_id)), STATUS_NOERROR);
  EXPECT_EQ(Status(PayloadBuilder().U8(10).U32(iso).U32(first_id)), ERR_INVALID_FILTER_ID);
  // Stopping the filter released its IDs as well as its slot: the same pair is accepted again.
  EXPECT_EQ(Status(FlowControlFilterRequest(iso, 0x7E8, 0x7E0)), STATUS_NOERROR) << "room again";
  EXPECT_EQ(Status(IoctlRequest(iso, CLEAR_MSG_FILTERS)), STATUS_NOERROR);
  EXPECT_EQ(Status(PayloadBuilder().U8(10).U32(iso).U32(ids[1])), ERR_INVALID_FILTER_ID);
}

TEST_F(EngineCallsTest, ProgrammingVoltageChecksPinAndVoltage) {
  struct VoltageCase {
    const char* name;
    uint32_t pin;
    uint32_t voltage;
    uint32_t status;
  };
  // The rows share the engine's pin state and must keep their order. 0xFFFFFFFE shorts a pin to
  // ground and 0xFFFFFFFF turns it off. Pin 15 is released before pin 12 is driven, since only one
  // pin may be on, and driving pin 12 again changes its voltage instead of clashing. 4999 is
  // refused and the last row's 5000 accepted, which fixes the lower limit.
  const VoltageCase cases[] = {
      {"pin 7 carries the K-line", 7, 12000, ERR_PIN_INVALID},
      {"pin 16", 16, 12000, ERR_PIN_INVALID},
      {"4999 mV", 12, 4999, ERR_EXCEEDED_LIMIT},
      {"20001 mV", 12, 20001, ERR_EXCEEDED_LIMIT},
      {"short to ground on pin 12", 12, 0xFFFFFFFE, ERR_PIN_INVALID},
      {"short to ground on pin 15", 15, 0xFFFFFFFE, STATUS_NOERROR},
      {"pin 15 off again", 15, 0xFFFFFFFF, STATUS_NOERROR},
      {"18 V on pin 12", 12, 18000, STATUS_NOERROR},
      {"a second pin while 12 is on", 13, 18000, ERR_NOT_UNIQUE},
      {"the same pin again", 12, 5000, STATUS_NOERROR},
  };
  for (const VoltageCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Status(PayloadBuilder().U8(11).U32(c.pin).U32(c.voltage)), c.status);
  }
  // No channel is open in this test; the 1 is the device's ID. The reading is 5000, the latest
  // accepted value for pin 12, not the earlier 18000.
  AnswerReader on = Call(IoctlRequest(1, READ_PROG_VOLTAGE));
  EXPECT_EQ(on.U32(), STATUS_NOERROR);
  EXPECT_EQ(on.U32(), 5000u);
  EXPECT_EQ(Status(PayloadBuilder().U8(11).U32(12).U32(0xFFFFFFFF)), STATUS_NOERROR);
  AnswerReader off = Call(IoctlRequest(1, READ_PROG_VOLTAGE));
  off.U32();
  EXPECT_EQ(off.U32(), 0u);
  // Pin 13 was refused with ERR_NOT_UNIQUE while 12 was on, so this shows that turning 12 off
  // really frees the supply.
  EXPECT_EQ(Status(PayloadBuilder().U8(11).U32(13).U32(9000)), STATUS_NOERROR) << "another pin once 12 is off";
}

TEST(EngineBatteryTest, ReadVbattMeasuresTheConfiguredVoltage) {
  ManualEngineClock clock;
  vcisim::EngineOptions options;
  options.battery_mv = 13800;
  // The options are passed at construction, so battery_mv has to be set before this line. The
  // clock is declared first and so outlives the engine.
  vcisim::J2534Engine engine(clock, options);
  engine.Accept(IoctlRequest(1, READ_VBATT));
  // Dereferenced without a check: the answer has to be ready right after Accept, with no step of
  // the clock in between.
  AnswerReader answer(*engine.Answer());
  EXPECT_EQ(answer.U32(), STATUS_NOERROR);
  EXPECT_EQ(answer.U32(), 13800u);
}

TEST_F(EngineCallsTest, FunctionalLookupTableIsForJ1850PwmOnly) {
  // A valid channel, so the refusals below come from the table calls and not from the channel ID.
  // A J1850PWM channel cannot be opened at all, as ConnectChecksProtocolFlagsAndRate shows.
  const uint32_t channel = Connect(CAN);
  EXPECT_EQ(Status(IoctlRequest(channel, CLEAR_FUNCT_MSG_LOOKUP_TABLE)), ERR_NOT_SUPPORTED);
  // Adding goes through call 14, with a count of one and then that many bytes, while clearing is a
  // plain ioctl request.
  EXPECT_EQ(Status(PayloadBuilder().U8(14).U32(channel).U32(ADD_TO_FUNCT_MSG_LOOKUP_TABLE).U32(1).U8(0x6B)),
            ERR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace tarvik::testing
