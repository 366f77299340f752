// A J2534 session end to end: the exports, the request encoding, the real
// carriage, the link and the serial transport over a pseudo-terminal to the
// simulator, whose RPC side hands every request to the J2534 engine and its
// ECU. The engine's clock moves by hand (and a little on every poll, so a
// read that waits is answered after a known amount of simulated time).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/api/tarvik_32.h"
#include "tests/support/manual_engine_clock.h"
#include "tests/support/recording_carriage.h"
#include "tests/support/sim_link_fixture.h"
#include "tests/support/simulated_link_session.h"
#include "tests/support/test_clocks.h"
#include "tools/vci_sim/j2534_engine.h"
#include "tools/vci_sim/uds_services.h"

namespace tarvik::testing {
namespace {

// Makes the PassThru calls an application would make and checks the status, counts, message fields
// and last-error text that come back. The fixture's members build the engine and the link to it,
// SetUp opens the device, and a test then connects a channel, adds a flow control filter if it is
// to exchange ISO15765 messages, and writes and reads. All simulated time comes from the fixture's
// one engine clock: a read that has to wait for the ECU needs a step per reading set first, while
// a read with time-out 0 takes what is already queued.
constexpr uint16_t kPort = 1;
// Has to stay well under the read time-outs used below (200, 1000 and 2000 ms), or the ECU's
// answer would come after the read has given up.
constexpr uint64_t kEcuDelayUs = 50000;
// Each reading of the engine's clock moves it on by this much.
constexpr uint64_t kStepPerReadUs = 1000;

// Changes the ECU's response delay and leaves the other engine options at their defaults.
vcisim::EngineOptions Options() {
  vcisim::EngineOptions options;
  options.ecu.response_delay_us = kEcuDelayUs;
  return options;
}

// Holds the whole chain from the exports to the engine for one test. gtest builds a new fixture
// for each test, so channels, filters and the ECU's session do not carry over from one test to the
// next.
class EngineSessionTest : public ::testing::Test {
 protected:
  // Connect names device 1 outright, so the device has to be open before a test body runs.
  void SetUp() override { OpenFirstDevice(); }

  // A failed connect is recorded with EXPECT and the test goes on with whatever channel number is
  // left, 0 if the call wrote none; look at the first failure, not at those that follow from it.
  PT_ULONG Connect(PT_ULONG protocol, PT_ULONG flags = 0, PT_ULONG rate = 500000) {
    PT_ULONG channel = 0;
    EXPECT_EQ(PassThruConnect(1, protocol, flags, rate, &channel), STATUS_NOERROR);
    return channel;
  }
  // Ties the ECU's answers to the identifier the tests write to. The mask of all ones compares the
  // four identifier bytes in full, the pattern lets 0x7E8 in, and the flow control message names
  // 0x7E0. A write to an identifier without such a filter gets ERR_NO_FLOW_CONTROL.
  PT_ULONG FlowControlFilter(PT_ULONG channel) {
    PASSTHRU_MSG mask = MakeMessage(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG pattern = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE8});
    PASSTHRU_MSG flow = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0});
    PT_ULONG filter = 0;
    EXPECT_EQ(PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter), STATUS_NOERROR);
    return filter;
  }
  // Sends a UDS request to the engine ECU (0x7E0) and returns its final
  // answer; "response pending" answers before it go to `pending`.
  Bytes Uds(PT_ULONG channel, const Bytes& request, std::vector<Bytes>* pending = nullptr) {
    PASSTHRU_MSG message = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0}, ISO15765_FRAME_PAD);
    // The first four bytes of Data hold the CAN identifier, so the UDS request goes behind them.
    std::copy(request.begin(), request.end(), message.Data + 4);
    // DataSize counts the identifier too: the two-byte request 10 02 gives 6.
    message.DataSize = 4 + request.size();
    PT_ULONG count = 1;
    EXPECT_EQ(PassThruWriteMsgs(channel, &message, &count, 1000), STATUS_NOERROR);
    // One request can bring several messages, and the bound keeps an unexpected stream from
    // looping for ever. The download request, for one, brings its TxDone, then 7F 34 78, then the
    // final 74 answer.
    for (int messages = 0; messages < 8; ++messages) {
      PASSTHRU_MSG got{};
      // The call writes the number of messages read back into count, so it is set to 1 again
      // before each read.
      count = 1;
      if (PassThruReadMsgs(channel, &got, &count, 2000) != STATUS_NOERROR) break;
      if (got.RxStatus != 0) continue;  // the TxDone and first-frame indications
      EXPECT_EQ(got.ExtraDataIndex, got.DataSize);
      const Bytes answer(got.Data + 4, got.Data + got.DataSize);
      // Without a pending list, a "response pending" answer is returned like a final one, so a
      // caller that expects it has to pass the list.
      if (answer.size() == 3 && answer[0] == 0x7F && answer[2] == 0x78 && pending != nullptr) {
        pending->push_back(answer);
        continue;
      }
      return answer;
    }
    ADD_FAILURE() << "no answer to service " << int{request.at(0)};
    return {};
  }
  // Ask straight after the call under test, before another call can replace the text. J2534 sets
  // the buffer at 80 characters.
  std::string LastError() {
    char text[80] = {};
    PassThruGetLastError(text);
    return text;
  }

  // Members are built in this order and destroyed in reverse. The override takes clock_, the
  // engine takes engine_clock_, and the session takes both the engine and the connection, so each
  // must be declared after what it uses.
  ScaledClock clock_{kFixtureScale};
  ClockOverride clock_override_{clock_};
  // The engine's own time, separate from the scaled clock above. Tests move it with AdvanceMs or
  // give it a step per reading.
  ManualEngineClock engine_clock_;
  vcisim::J2534Engine engine_{engine_clock_, Options()};
  LinkRoutinesConnection connection_{kPort};
  SimulatedLinkSession session_{engine_, connection_, kPort};
};

TEST_F(EngineSessionTest, CanLoopbackEchoesAWrittenFrame) {
  const PT_ULONG channel = Connect(CAN);
  // Loopback is 0 on a new channel, so without this setting the written frame would not come back
  // to the reader.
  SCONFIG loopback{LOOPBACK, 1};
  SCONFIG_LIST list{1, &loopback};
  ASSERT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
  // Identifier 0x123 in four bytes and four data bytes, hence the DataSize of 8 expected of the
  // echo.
  PASSTHRU_MSG frame = MakeMessage(CAN, {0x00, 0x00, 0x01, 0x23, 0xDE, 0xAD, 0xBE, 0xEF});
  PT_ULONG count = 1;
  ASSERT_EQ(PassThruWriteMsgs(channel, &frame, &count, 100), STATUS_NOERROR);
  EXPECT_EQ(count, 1u);

  PASSTHRU_MSG echo{};
  count = 1;
  // The channel has no filter, yet the echo arrives: loopback does not depend on a pass filter.
  ASSERT_EQ(PassThruReadMsgs(channel, &echo, &count, 0), STATUS_NOERROR);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(echo.ProtocolID, static_cast<PT_ULONG>(CAN));
  // This flag tells the channel's own transmitted frame from one received off the bus, whose
  // status would be 0.
  EXPECT_EQ(echo.RxStatus, static_cast<PT_ULONG>(TX_MSG_TYPE));
  ASSERT_EQ(echo.DataSize, 8u);
  EXPECT_EQ(echo.ExtraDataIndex, 8u);
  EXPECT_EQ(std::memcmp(echo.Data, frame.Data, 8), 0);
}

TEST_F(EngineSessionTest, Iso15765ReadsTheVinAsOneMessage) {
  // Must come before the read. At 1 ms per reading, about 50 readings bring the clock past the
  // ECU's delay, well inside the 1000 ms time-out.
  engine_clock_.SetStepPerRead(kStepPerReadUs);
  const PT_ULONG channel = Connect(ISO15765);
  FlowControlFilter(channel);
  PASSTHRU_MSG request = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x09, 0x02}, ISO15765_FRAME_PAD);
  PT_ULONG count = 1;
  ASSERT_EQ(PassThruWriteMsgs(channel, &request, &count, 100), STATUS_NOERROR);

  // The request's TxDone indication, the answer's first-frame indication,
  // then the VIN answer whole.
  PASSTHRU_MSG got[3] = {};
  count = 3;
  // The read ends as soon as it has three messages, so it does not use up its time-out.
  ASSERT_EQ(PassThruReadMsgs(channel, got, &count, 1000), STATUS_NOERROR);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(got[0].RxStatus, static_cast<PT_ULONG>(TX_INDICATION));
  EXPECT_EQ(got[1].RxStatus, static_cast<PT_ULONG>(START_OF_MESSAGE));
  EXPECT_EQ(got[2].RxStatus, 0u);
  // Four identifier bytes, then 20 of answer: 49 02 01 and the 17 characters of the VIN. The
  // ASSERT comes first because the checks below read that far into Data.
  ASSERT_EQ(got[2].DataSize, 4u + 20u);
  const uint8_t head[] = {0x00, 0x00, 0x07, 0xE8, 0x49, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(got[2].Data, head, sizeof head), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[2].Data + 7), 17), "WTVZZZ1K2TA000001");
  EXPECT_GT(got[2].Timestamp, got[0].Timestamp);
  for (const PASSTHRU_MSG& message : got) {
    EXPECT_EQ(message.ExtraDataIndex, message.DataSize) << "no extra data: the index is at the data's end";
  }
}

TEST_F(EngineSessionTest, Iso15765WithoutAFlowControlFilterIsRefused) {
  const PT_ULONG channel = Connect(ISO15765);
  PASSTHRU_MSG request = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x09, 0x02});
  PT_ULONG count = 1;
  EXPECT_EQ(PassThruWriteMsgs(channel, &request, &count, 100), ERR_NO_FLOW_CONTROL);
  // The call sets count to the number of messages taken, here none, although 1 was passed in.
  EXPECT_EQ(count, 0u);
  // The engine's own sentence stands inside the brackets; the tests that drive the engine directly
  // see it without the text around it.
  EXPECT_EQ(LastError(), "Quillet Broken [No flow control filter for this message's identifier]");
}

// The order of the services matters: programming session, seed and key, then download, transfer
// and exit. The read back proves the data arrived, and the reset at the end shows that the session
// is lost.
TEST_F(EngineSessionTest, UdsSessionSecurityAccessAndADownloadThatReadsBack) {
  engine_clock_.SetStepPerRead(kStepPerReadUs);
  const PT_ULONG channel = Connect(ISO15765);
  FlowControlFilter(channel);
  // The four bytes after 50 02 are the session's timing: 0x0032 is 50 ms, and 0x01F4 is 500 units
  // of 10 ms, so 5 seconds.
  EXPECT_EQ(Uds(channel, {0x10, 0x02}), (Bytes{0x50, 0x02, 0x00, 0x32, 0x01, 0xF4}));
  const Bytes seed = Uds(channel, {0x27, 0x01});
  // 67 01 and a four-byte seed. The loop below indexes up to seed[5], so a shorter answer has to
  // stop the test here.
  ASSERT_EQ(seed.size(), 6u);
  ASSERT_EQ(seed[0], 0x67);
  Bytes key{0x27, 0x02};
  // The key is the seed XOR the mask, taken as big-endian bytes: i = 0 shifts the mask by 24 and i
  // = 3 by 0, and the cast keeps the low byte.
  for (size_t i = 0; i < 4; ++i) key.push_back(static_cast<uint8_t>(seed[2 + i] ^ (vcisim::kSecurityKeyMask >> (24 - 8 * i))));
  EXPECT_EQ(Uds(channel, key), (Bytes{0x67, 0x02}));
  const std::string vin = "WTVZZZ1K2TA000001";
  Bytes vin_answer{0x62, 0xF1, 0x90};
  vin_answer.insert(vin_answer.end(), vin.begin(), vin.end());
  EXPECT_EQ(Uds(channel, {0x22, 0xF1, 0x90}), vin_answer);

  // 3000 bytes at 0x2000: the request is answered "pending" while the
  // flash is erased, then in blocks of up to 1024 data bytes.
  Bytes image(3000);
  // The i / 256 term makes neighbouring pages differ. With i * 7 alone the pattern would repeat
  // every 256 bytes, the full blocks would be identical, and a block written to the wrong place
  // would go unnoticed. As it is, byte 0 is 0 and byte 1024 is 4.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
  std::vector<Bytes> pending;
  // 0x44 announces four address bytes and four size bytes: 0x00002000 and 0x00000BB8, which is
  // 3000. The 0x0402 in the answer is the longest transfer request, 1026 bytes: 1024 of data plus
  // the service byte and the block counter.
  EXPECT_EQ(Uds(channel, {0x34, 0x00, 0x44, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x0B, 0xB8}, &pending),
            (Bytes{0x74, 0x20, 0x04, 0x02}));
  EXPECT_EQ(pending, (std::vector<Bytes>{{0x7F, 0x34, 0x78}}));
  uint8_t counter = 1;
  // Three rounds, at 0, 1024 and 2048, with counters 1, 2 and 3. The last block holds the
  // remaining 952 bytes, which is what std::min cuts it to.
  for (size_t at = 0; at < image.size(); at += 1024, ++counter) {
    Bytes block{0x36, counter};
    block.insert(block.end(), image.begin() + at, image.begin() + std::min(at + 1024, image.size()));
    EXPECT_EQ(Uds(channel, block), (Bytes{0x76, counter}));
  }
  EXPECT_EQ(Uds(channel, {0x37}), (Bytes{0x77}));

  // Here the format byte 0x24 means two size bytes and four address bytes, so the size is sent as
  // 0B B8 alone.
  Bytes read_back = Uds(channel, {0x23, 0x24, 0x00, 0x00, 0x20, 0x00, 0x0B, 0xB8});
  // Guards the comparison below, which reads 3000 bytes from read_back after its service byte.
  ASSERT_EQ(read_back.size(), 1 + image.size());
  EXPECT_EQ(read_back[0], 0x63);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), read_back.begin() + 1)) << "the flash holds the download";
  EXPECT_EQ(Uds(channel, {0x11, 0x01}), (Bytes{0x51, 0x01}));
  // The very request that was accepted above. Its last byte is 0x7F, service not supported in the
  // active session, and not 0x78, so Uds returns it as the final answer.
  EXPECT_EQ(Uds(channel, {0x34, 0x00, 0x44, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x0B, 0xB8}), (Bytes{0x7F, 0x34, 0x7F}))
      << "after a reset the ECU is back in its default session";
}

TEST_F(EngineSessionTest, ReadMsgsHonoursItsTimeOut) {
  const PT_ULONG channel = Connect(ISO15765);
  FlowControlFilter(channel);
  PASSTHRU_MSG got{};
  PT_ULONG count = 1;
  // With time-out 0 an empty queue is ERR_BUFFER_EMPTY; the read at the end of this test, which
  // does wait, gets ERR_TIMEOUT instead.
  EXPECT_EQ(PassThruReadMsgs(channel, &got, &count, 0), ERR_BUFFER_EMPTY);
  EXPECT_EQ(count, 0u);

  PASSTHRU_MSG request = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C});
  count = 1;
  ASSERT_EQ(PassThruWriteMsgs(channel, &request, &count, 0), STATUS_NOERROR);
  count = 1;
  // Takes the request's own indication off the queue, so that the next read has nothing but the
  // ECU's answer to wait for.
  ASSERT_EQ(PassThruReadMsgs(channel, &got, &count, 0), STATUS_NOERROR);
  EXPECT_EQ(got.RxStatus, static_cast<PT_ULONG>(TX_INDICATION));

  // The ECU answers 50 ms after the request; the read waits up to 200 ms.
  engine_clock_.SetStepPerRead(kStepPerReadUs);
  const uint64_t asked = engine_clock_.Peek();
  count = 1;
  ASSERT_EQ(PassThruReadMsgs(channel, &got, &count, 200), STATUS_NOERROR);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(got.RxStatus, 0u);
  ASSERT_EQ(got.DataSize, 8u);
  EXPECT_EQ(got.Data[4], 0x41);
  EXPECT_EQ(got.Data[5], 0x0C);
  // The clock is noted after the write, so any part of the 50 ms already gone is missing from the
  // difference. Two steps of slack allow for that, which makes the lower bound 48000 us.
  EXPECT_GE(engine_clock_.Peek() - asked, kEcuDelayUs - 2 * kStepPerReadUs);
  EXPECT_LT(engine_clock_.Peek() - asked, 200000u) << "answered when the message came, not at the time-out";

  // The answer has been read and no request is open, so this read must last its full 200 ms.
  const uint64_t before = engine_clock_.Peek();
  count = 1;
  EXPECT_EQ(PassThruReadMsgs(channel, &got, &count, 200), ERR_TIMEOUT);
  EXPECT_EQ(count, 0u);
  EXPECT_GE(engine_clock_.Peek() - before, 200000u);
}

TEST_F(EngineSessionTest, PeriodicMessageIsSeenAtItsInterval) {
  const PT_ULONG channel = Connect(CAN);
  SCONFIG loopback{LOOPBACK, 1};
  SCONFIG_LIST list{1, &loopback};
  ASSERT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
  // A functional request to 0x7DF: tester present, with the 0x80 bit that asks ECUs not to answer.
  PASSTHRU_MSG tester_present = MakeMessage(CAN, {0x00, 0x00, 0x07, 0xDF, 0x02, 0x3E, 0x80});
  PT_ULONG message_id = 0;
  ASSERT_EQ(PassThruStartPeriodicMsg(channel, &tester_present, &message_id, 250), STATUS_NOERROR);

  // One jump over several intervals. Sends fall due at 250, 500, 750 and 1000 ms, so four frames
  // are expected, and the next would be at 1250.
  engine_clock_.AdvanceMs(1100);
  PASSTHRU_MSG seen[8] = {};
  PT_ULONG count = 8;
  // Asks for eight and gets four with STATUS_NOERROR: at time-out 0 a partly filled read is a
  // success.
  ASSERT_EQ(PassThruReadMsgs(channel, seen, &count, 0), STATUS_NOERROR);
  ASSERT_EQ(count, 4u);
  for (PT_ULONG i = 0; i < count; ++i) {
    EXPECT_EQ(seen[i].RxStatus, static_cast<PT_ULONG>(TX_MSG_TYPE));
    EXPECT_EQ(seen[i].DataSize, 7u);
    if (i > 0) {
      // The stamps must show when each frame was due, although the clock passed all four moments
      // in a single step.
      EXPECT_EQ(seen[i].Timestamp - seen[i - 1].Timestamp, 250000u);
    }
  }
  EXPECT_EQ(PassThruStopPeriodicMsg(channel, message_id), STATUS_NOERROR);
  // Stopping gives up the ID, so a second stop no longer finds it.
  EXPECT_EQ(PassThruStopPeriodicMsg(channel, message_id), ERR_INVALID_MSG_ID);
}

TEST_F(EngineSessionTest, GetConfigAnswersTheParametersAskedForInTheCallersOrder) {
  const PT_ULONG channel = Connect(ISO15765, 0, 250000);
  SCONFIG set[2] = {{ISO15765_STMIN, 20}, {LOOPBACK, 1}};
  SCONFIG_LIST set_list{2, set};
  ASSERT_EQ(PassThruIoctl(channel, SET_CONFIG, &set_list, nullptr), STATUS_NOERROR);

  // The 0xDEAD values show that each entry really is overwritten. DATA_RATE is not among the
  // parameters set above, so its answer must come from the rate given to Connect.
  SCONFIG asked[3] = {{ISO15765_STMIN, 0xDEAD}, {DATA_RATE, 0xDEAD}, {LOOPBACK, 0xDEAD}};
  SCONFIG_LIST list{3, asked};
  ASSERT_EQ(PassThruIoctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
  EXPECT_EQ(list.NumOfParams, 3u);
  EXPECT_EQ(asked[0].Parameter, static_cast<PT_ULONG>(ISO15765_STMIN));
  EXPECT_EQ(asked[0].Value, 20u);
  EXPECT_EQ(asked[1].Parameter, static_cast<PT_ULONG>(DATA_RATE));
  EXPECT_EQ(asked[1].Value, 250000u);
  EXPECT_EQ(asked[2].Value, 1u);

  // A K-line timing parameter has no meaning on an ISO15765 channel. The refused call must leave
  // the caller's value alone.
  SCONFIG kline_only{P1_MAX, 0xDEAD};
  SCONFIG_LIST kline_list{1, &kline_only};
  EXPECT_EQ(PassThruIoctl(channel, GET_CONFIG, &kline_list, nullptr), ERR_NOT_SUPPORTED);
  EXPECT_EQ(kline_only.Value, 0xDEADu);
}

TEST_F(EngineSessionTest, SetConfigOfAnInvalidValueIsRefused) {
  const PT_ULONG channel = Connect(CAN);
  SCONFIG bad{LOOPBACK, 2};
  SCONFIG_LIST list{1, &bad};
  EXPECT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), ERR_INVALID_IOCTL_VALUE);
  // The text names the parameter by number; 3 is LOOPBACK.
  EXPECT_EQ(LastError(), "Quillet Broken [Value 2 is invalid for parameter 3]");
  // Reads the setting back to prove that the refused value did not replace the 0 from before.
  SCONFIG check{LOOPBACK, 0xDEAD};
  SCONFIG_LIST check_list{1, &check};
  ASSERT_EQ(PassThruIoctl(channel, GET_CONFIG, &check_list, nullptr), STATUS_NOERROR);
  EXPECT_EQ(check.Value, 0u);
}

TEST_F(EngineSessionTest, FiveBaudInitReturnsTheKeyBytes) {
  const PT_ULONG channel = Connect(ISO9141, 0, 10400);
  uint8_t address = 0x33;
  uint8_t keys[2] = {};
  SBYTE_ARRAY input{1, &address};
  // Starts with a length of 0, so the 2 checked below must have been written by the call.
  SBYTE_ARRAY output{0, keys};
  ASSERT_EQ(PassThruIoctl(channel, FIVE_BAUD_INIT, &input, &output), STATUS_NOERROR);
  ASSERT_EQ(output.NumOfBytes, 2u);
  EXPECT_EQ(keys[0], 0x08);
  EXPECT_EQ(keys[1], 0x08);
}

TEST_F(EngineSessionTest, WrongChannelAndFilterIdsAreRefused) {
  const PT_ULONG channel = Connect(ISO15765);
  const PT_ULONG filter = FlowControlFilter(channel);
  PASSTHRU_MSG got{};
  PT_ULONG count = 1;
  // IDs 100 above the real ones stand for ones that were not handed out.
  EXPECT_EQ(PassThruReadMsgs(channel + 100, &got, &count, 0), ERR_INVALID_CHANNEL_ID);
  EXPECT_EQ(PassThruDisconnect(channel + 100), ERR_INVALID_CHANNEL_ID);
  EXPECT_EQ(PassThruIoctl(channel + 100, CLEAR_RX_BUFFER, nullptr, nullptr), ERR_INVALID_CHANNEL_ID);
  EXPECT_EQ(PassThruStopMsgFilter(channel, filter + 100), ERR_INVALID_FILTER_ID);
  EXPECT_EQ(LastError(), "Quillet Broken [Invalid filter ID " + std::to_string(filter + 100) + "]");
  EXPECT_EQ(PassThruStopMsgFilter(channel, filter), STATUS_NOERROR);
  // A stopped filter's ID is refused just like an unknown one, and the same goes for the closed
  // channel below.
  EXPECT_EQ(PassThruStopMsgFilter(channel, filter), ERR_INVALID_FILTER_ID);
  EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR);
  EXPECT_EQ(PassThruDisconnect(channel), ERR_INVALID_CHANNEL_ID);
}

}  // namespace
}  // namespace tarvik::testing
