// Every J2534 body end to end: the exports, the request encoding, the real
// carriage, the link and the serial transport, over a pseudo-terminal to
// the simulator, whose RPC side hands each request to a scripted handler.
// The device is opened through PassThruOpen with a connection made of the
// link's own routines; nothing here is part of the shipped library.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/api/tarvik_32.h"
#include "driver/link/link.h"
#include "driver/rpc/device_state.h"
#include "tests/support/recording_carriage.h"
#include "tests/support/sim_link_fixture.h"
#include "tests/support/simulated_link_session.h"
#include "tests/support/test_clocks.h"
#include "tools/vci_sim/rpc_side.h"

namespace tarvik::testing {
namespace {

// Runs PassThru calls against a simulated VCI and checks what crosses the link as well as what the
// caller gets back. A test queues an answer in handler_, makes the call, then compares the request
// bytes the handler recorded and the caller's output variables. Other tests make the carriage fail
// or close the device and check the status that results. The connection and the session are both
// built with this port number, so the two ends agree on it.
constexpr uint16_t kPort = 1;

// Member order matters: clock_override_ is built from clock_, and session_ from handler_ and
// connection_. Members are destroyed in reverse, so the session goes first and the clock last.
// GoogleTest builds a new fixture for each test, so queued answers and recorded requests do not
// carry over.
class J2534EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenFirstDevice(); }

  ScaledClock clock_{kFixtureScale};
  ClockOverride clock_override_{clock_};
  ScriptedHandler handler_;
  LinkRoutinesConnection connection_{kPort};
  SimulatedLinkSession session_{handler_, connection_, kPort};
};

// One call: the answer the VCI gives, the call, the request it must send,
// and what the caller must find afterwards.
struct CallCase {
  const char* name;
  Bytes answer;
  // Runs later, in the loop, not when the table is built. It captures the test's locals by
  // reference, so it sees what earlier cases left in them.
  std::function<PT_LONG()> call;
  PT_LONG status;
  // Compared byte for byte with the latest recorded request: one byte for the function, then its
  // arguments. For Connect that is 1 + 3 * 4 = 13 bytes; the device ID passed to the call is not
  // among them.
  Bytes request;
  // Null where the call has no output besides its status; the loop then skips it.
  std::function<void()> check;
};

// The cases run in table order and share the locals below, so moving one can break another:
// SET_CONFIG sends the values that GET_CONFIG stored in config.
TEST_F(J2534EndToEndTest, EveryChannelCallTravelsToTheVciAndBack) {
  PT_ULONG channel = 0, msg_id = 0, filter_id = 0, num = 0, vbatt = 0;
  // For ISO15765 the first four data bytes hold the CAN ID, high byte first, here 0x7E0. The
  // pattern below uses 0x7E8 in the same form.
  PASSTHRU_MSG tx = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03});
  PASSTHRU_MSG rx[4] = {};
  PASSTHRU_MSG mask = MakeMessage(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
  PASSTHRU_MSG pattern = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE8});
  PASSTHRU_MSG flow = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0});
  // Both values start at 0, so the 500000 and 1 checked after GET_CONFIG can only have come from
  // the answer.
  SCONFIG config[2] = {{DATA_RATE, 0}, {LOOPBACK, 0}};
  SCONFIG_LIST config_list{2, config};
  uint8_t init_bytes[1] = {0x33};
  uint8_t key_bytes[2] = {};
  SBYTE_ARRAY init{1, init_bytes};
  SBYTE_ARRAY key{2, key_bytes};
  PASSTHRU_MSG fast_out = {};
  // The starting text does not contain "bus off", so a call that leaves the buffer alone fails the
  // check.
  char error_text[80] = "untouched";

  const CallCase cases[] = {
      {"Connect", PayloadBuilder().U32(STATUS_NOERROR).U32(7),
       [&] { return PassThruConnect(1, ISO15765, 0, 500000, &channel); }, STATUS_NOERROR,
       PayloadBuilder().U8(3).U32(ISO15765).U32(0).U32(500000), [&] { EXPECT_EQ(channel, 7u); }},
      {"WriteMsgs", PayloadBuilder().U32(STATUS_NOERROR).U32(1),
       [&] {
         // num is both input and output, so it is set inside the lambda, just before the call,
         // rather than when the table is built.
         num = 1;
         return PassThruWriteMsgs(7, &tx, &num, 100);
       },
       STATUS_NOERROR,
       PayloadBuilder().U8(6).U32(7).U32(1).U32(100).Message(ISO15765, 0, 0, 0, {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03}),
       [&] { EXPECT_EQ(num, 1u); }},
      {"ReadMsgs",
       PayloadBuilder().U32(STATUS_NOERROR).U32(2).Message(ISO15765, 0, 0, 1234, {0x00, 0x00, 0x07, 0xE8, 0x50}).Message(
           ISO15765, 0, 0, 1300, {0x00, 0x00, 0x07, 0xE8, 0x50, 0x03}),
       [&] {
         // Goes in as the room in rx and is sent to the VCI as 4; comes back as 2, the number of
         // messages in the answer.
         num = 4;
         return PassThruReadMsgs(7, rx, &num, 250);
       },
       STATUS_NOERROR, PayloadBuilder().U8(5).U32(7).U32(4).U32(250),
       [&] {
         // A fatal assertion in a lambda leaves only the lambda. Here it keeps rx from being
         // examined after a wrong count, and the loop goes on to the next case.
         ASSERT_EQ(num, 2u);
         EXPECT_EQ(rx[0].Timestamp, 1234u);
         EXPECT_EQ(rx[1].DataSize, 6u);
         EXPECT_EQ(rx[1].Data[5], 0x03);
       }},
      {"ReadMsgs empty", PayloadBuilder().U32(ERR_BUFFER_EMPTY).U32(0),
       [&] {
         // The previous case left 2 here, and the expected request carries 4, so the value must be
         // set again.
         num = 4;
         return PassThruReadMsgs(7, rx, &num, 0);
       },
       ERR_BUFFER_EMPTY, PayloadBuilder().U8(5).U32(7).U32(4).U32(0), [&] { EXPECT_EQ(num, 0u); }},
      {"StartPeriodicMsg", PayloadBuilder().U32(STATUS_NOERROR).U32(3),
       [&] { return PassThruStartPeriodicMsg(7, &tx, &msg_id, 2000); }, STATUS_NOERROR,
       PayloadBuilder().U8(7).U32(7).U32(2000).Message(ISO15765, 0, 0, 0, {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03}),
       [&] { EXPECT_EQ(msg_id, 3u); }},
      {"StopPeriodicMsg", PayloadBuilder().U32(STATUS_NOERROR), [&] { return PassThruStopPeriodicMsg(7, 3); },
       STATUS_NOERROR, PayloadBuilder().U8(8).U32(7).U32(3), nullptr},
      {"StartMsgFilter", PayloadBuilder().U32(STATUS_NOERROR).U32(11),
       [&] { return PassThruStartMsgFilter(7, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter_id); },
       STATUS_NOERROR,
       PayloadBuilder()
           .U8(9)
           .U32(7)
           .U32(FLOW_CONTROL_FILTER)
           .Message(ISO15765, 0, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF})
           .Message(ISO15765, 0, 0, 0, {0x00, 0x00, 0x07, 0xE8})
           .Message(ISO15765, 0, 0, 0, {0x00, 0x00, 0x07, 0xE0}),
       [&] { EXPECT_EQ(filter_id, 11u); }},
      {"StopMsgFilter", PayloadBuilder().U32(ERR_INVALID_FILTER_ID), [&] { return PassThruStopMsgFilter(7, 12); },
       ERR_INVALID_FILTER_ID, PayloadBuilder().U8(10).U32(7).U32(12), nullptr},
      {"SetProgrammingVoltage", PayloadBuilder().U32(STATUS_NOERROR),
       [&] { return PassThruSetProgrammingVoltage(1, 12, 18000); }, STATUS_NOERROR,
       PayloadBuilder().U8(11).U32(12).U32(18000), nullptr},
      {"GetLastError", PayloadBuilder().U32(ERR_FAILED).Raw({'b', 'u', 's', ' ', 'o', 'f', 'f', 0}),
       [&] { return PassThruGetLastError(error_text); }, ERR_FAILED, PayloadBuilder().U8(13),
       [&] { EXPECT_NE(std::string(error_text).find("bus off"), std::string::npos) << error_text; }},
      {"Ioctl GET_CONFIG", PayloadBuilder().U32(STATUS_NOERROR).U32(2).U32(DATA_RATE).U32(500000).U32(LOOPBACK).U32(1),
       [&] { return PassThruIoctl(7, GET_CONFIG, &config_list, nullptr); }, STATUS_NOERROR,
       PayloadBuilder().U8(14).U32(7).U32(GET_CONFIG),
       [&] {
         EXPECT_EQ(config[0].Value, 500000u);
         EXPECT_EQ(config[1].Value, 1u);
       }},
      {"Ioctl SET_CONFIG", PayloadBuilder().U32(STATUS_NOERROR),
       [&] { return PassThruIoctl(7, SET_CONFIG, &config_list, nullptr); }, STATUS_NOERROR,
       PayloadBuilder().U8(14).U32(7).U32(SET_CONFIG).U32(2).U32(DATA_RATE).U32(500000).U32(LOOPBACK).U32(1), nullptr},
      {"Ioctl READ_VBATT", PayloadBuilder().U32(STATUS_NOERROR).U32(12600),
       [&] { return PassThruIoctl(1, READ_VBATT, nullptr, &vbatt); }, STATUS_NOERROR,
       PayloadBuilder().U8(14).U32(1).U32(READ_VBATT), [&] { EXPECT_EQ(vbatt, 12600u); }},
      {"Ioctl FIVE_BAUD_INIT", PayloadBuilder().U32(STATUS_NOERROR).U32(2).Raw({0x08, 0x08}),
       [&] { return PassThruIoctl(7, FIVE_BAUD_INIT, &init, &key); }, STATUS_NOERROR,
       PayloadBuilder().U8(14).U32(7).U32(FIVE_BAUD_INIT).U32(1).U8(0x33),
       [&] {
         // The count comes from the answer and the bytes land in key_bytes, which started as
         // zeros.
         EXPECT_EQ(key.NumOfBytes, 2u);
         EXPECT_EQ(key_bytes[1], 0x08);
       }},
      {"Ioctl FAST_INIT", PayloadBuilder().U32(STATUS_NOERROR).Message(ISO14230, 0, 0, 9, {0xC1, 0xEF, 0x8F}, 3),
       [&] { return PassThruIoctl(7, FAST_INIT, &tx, &fast_out); }, STATUS_NOERROR,
       PayloadBuilder().U8(14).U32(7).U32(FAST_INIT).Message(ISO15765, 0, 0, 0, {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03}),
       [&] {
         EXPECT_EQ(fast_out.DataSize, 3u);
         EXPECT_EQ(fast_out.ExtraDataIndex, 3u) << "passed through";
       }},
      {"Ioctl CLEAR_RX_BUFFER", PayloadBuilder().U32(STATUS_NOERROR),
       [&] { return PassThruIoctl(7, CLEAR_RX_BUFFER, nullptr, nullptr); }, STATUS_NOERROR,
       PayloadBuilder().U8(14).U32(7).U32(CLEAR_RX_BUFFER), nullptr},
      {"Disconnect", PayloadBuilder().U32(STATUS_NOERROR), [&] { return PassThruDisconnect(7); }, STATUS_NOERROR,
       PayloadBuilder().U8(4).U32(7), nullptr},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer must be queued before the call, because the call returns only after the exchange
    // has ended.
    handler_.Queue(c.answer);
    EXPECT_EQ(c.call(), c.status);
    // Calling back() on an empty vector is undefined, so the test stops here if no request
    // arrived.
    ASSERT_FALSE(handler_.Requests().empty());
    EXPECT_EQ(handler_.Requests().back(), c.request);
    if (c.check) c.check();
  }
  // Comparing only the latest request would miss a call that sent two. The total shows that each
  // case sent one, and that opening the device left none in the handler's record.
  EXPECT_EQ(handler_.Requests().size(), std::size(cases));
}

TEST_F(J2534EndToEndTest, ARequestLongerThanOneChunkAndAnAnswerOfSeveralBlocksArriveWhole) {
  PASSTHRU_MSG big[2] = {};
  for (PASSTHRU_MSG& m : big) {
    m.ProtocolID = ISO15765;
    m.DataSize = 4128;
    // The value depends on the position, cut to eight bits, so a lost, repeated or shifted byte
    // changes what is found further on.
    for (size_t i = 0; i < 4128; ++i) m.Data[i] = static_cast<uint8_t>(i * 3);
  }
  handler_.Queue(PayloadBuilder().U32(STATUS_NOERROR).U32(2));
  PT_ULONG num = 2;
  EXPECT_EQ(PassThruWriteMsgs(7, big, &num, 0), STATUS_NOERROR);
  // The 13 bytes are the function byte and three 32-bit arguments. Each message adds six 32-bit
  // fields, 24 bytes, and its 4128 data bytes, which makes 13 + 2 * 4152 = 8317.
  ASSERT_EQ(handler_.Requests().back().size(), 13u + 2 * (24 + 4128));
  // Index 4164 is the last data byte of the first message. 4127 * 3 is 12381, which leaves 93 in
  // eight bits.
  EXPECT_EQ(handler_.Requests().back()[13 + 24 + 4127], static_cast<uint8_t>(4127 * 3));

  std::vector<uint8_t> data(4128);
  // A different pattern from the one written above, so bytes left over from the request cannot
  // pass as the answer.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
  PayloadBuilder answer;
  answer.U32(STATUS_NOERROR).U32(3);
  // With the status and count the answer comes to 8 + 3 * 4152 = 12464 bytes.
  for (uint32_t t = 0; t < 3; ++t) answer.Message(ISO15765, 0, 0, t, data);
  // The VCI waits for the messages: not ready for a while.
  handler_.Queue(answer, 20);
  std::vector<PASSTHRU_MSG> rx(3);
  num = 3;
  EXPECT_EQ(PassThruReadMsgs(7, rx.data(), &num, 500), STATUS_NOERROR);
  ASSERT_EQ(num, 3u);
  // The last message is the one compared, since its place depends on everything before it having
  // arrived in full.
  EXPECT_EQ(std::vector<uint8_t>(rx[2].Data, rx[2].Data + 4128), data);
}

TEST_F(J2534EndToEndTest, CarriageFailuresAnswerDeviceNotConnectedAndKeepTheDeviceOpen) {
  // 99 is a marker that no queued answer contains. While it stays, a failed connect has not
  // written to the caller's variable.
  PT_ULONG channel = 99;
  // An answer larger than PassThruConnect's 8,082-byte buffer.
  handler_.Queue(std::vector<uint8_t>(9000, 0));
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(channel, 99u);

  // The VCI reports an error while serving the answer.
  handler_.Queue(PayloadBuilder().U32(STATUS_NOERROR).U32(5));
  // The queued answer is a valid success with channel 5, so only the injected fault can make the
  // call fail, and the 5 must not reach the caller.
  session_.Rpc().InjectBlockFault(0, {vcisim::BlockFault::Kind::kStatus, 0x71});
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(channel, 99u);

  // The VCI refuses the request five times.
  session_.Rpc().ScriptChunkStatuses({0xFE, 0xFE, 0xFE, 0xFE, 0xFE});
  EXPECT_EQ(PassThruDisconnect(5), ERR_DEVICE_NOT_CONNECTED);

  // A VCI that answers "not ready" for good: the read ends once that has
  // gone on longer than the silence time-out plus its own 100 ms, and
  // reports that it read nothing.
  {
    // Both objects live only to the end of this block. The elapsed time is read from the same
    // clock that is put in force for the call.
    ScaledClock faster(50);
    ClockOverride use_faster(faster);
    handler_.Queue(PayloadBuilder().U32(STATUS_NOERROR).U32(0), UINT_MAX);
    PASSTHRU_MSG rx{};
    // Set to a nonzero protocol so that the zero expected afterwards shows that the call cleared
    // the caller's message.
    rx.ProtocolID = CAN;
    PT_ULONG num = 1;
    const uint32_t start = faster.NowMs();
    EXPECT_EQ(PassThruReadMsgs(7, &rx, &num, 100), ERR_DEVICE_NOT_CONNECTED);
    // The bound is 7000 ms of silence plus the 100 ms passed to the read. Unsigned subtraction
    // gives the right difference even if the counter wraps.
    EXPECT_GT(faster.NowMs() - start, 7100u);
    EXPECT_EQ(num, 0u);
    EXPECT_EQ(rx.ProtocolID, 0u);
  }

  EXPECT_TRUE(TheDeviceState().IsOpen());
  // No PassThruOpen comes between the failures and this call, so its success shows that the same
  // open device still works. The marker 99 is replaced only now.
  handler_.Queue(PayloadBuilder().U32(STATUS_NOERROR).U32(5));
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), STATUS_NOERROR);
  EXPECT_EQ(channel, 5u);
}

// The version and flash information calls answer from what was read at opening. The empty request
// record at the end covers the whole test, so none of these calls may have reached the handler.
TEST_F(J2534EndToEndTest, OpenReadsTheIdentityThatVersionAndFlashInfoReport) {
  char firmware[80] = {}, dll[80] = {}, api[80] = {};
  EXPECT_EQ(PassThruReadVersion(1, firmware, dll, api), STATUS_NOERROR);
  // Only part of the text is required, so the firmware string may hold more than this.
  EXPECT_NE(std::string(firmware).find("FW 3.18.0412"), std::string::npos) << firmware;
  EXPECT_STREQ(api, "04.04");
  char serial[32] = {}, version[32] = {}, date[32] = {}, device[32] = {}, mac[32] = {}, mac_ver[32] = {};
  EXPECT_EQ(PassThruNSTDFlashInfo(serial, version, date, device, mac, mac_ver), STATUS_NOERROR);
  EXPECT_STREQ(serial, "VC21-004711");
  EXPECT_STREQ(device, "PN4821-02-1");
  EXPECT_STREQ(mac, "00:11:22:33:44:55");

  // Closing drops the link: channel calls no longer reach the VCI.
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
  // The connect below fails because no transport is left. No answer is queued for it, as its
  // request must never arrive.
  EXPECT_EQ(Link::Instance().Transport(), nullptr);
  PT_ULONG channel = 0;
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(handler_.Requests().empty());
}

}  // namespace
}  // namespace tarvik::testing
