// J2534-1 v04.04 rules the simulated VCI keeps, one table row per case:
// each row runs its calls through the library's exports, the real carriage
// and a pseudo-terminal to a fresh engine, then states the status, the
// count and the message fields the caller must see, and the rule it
// checks. The engine's clock moves by hand (a little on every poll), so
// time-outs and line times pass without real waiting.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/api/tarvik_32.h"
#include "tests/support/manual_engine_clock.h"
#include "tests/support/recording_carriage.h"
#include "tests/support/sim_link_fixture.h"
#include "tests/support/simulated_link_session.h"
#include "tests/support/test_clocks.h"
#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/channel.h"
#include "tools/vci_sim/j2534_engine.h"

namespace tarvik::testing {
namespace {

constexpr uint16_t kPort = 1;
constexpr uint64_t kStepPerReadUs = 1000;
// An OBD request for engine speed to the engine ECU.
const std::initializer_list<uint8_t> kRpmRequest = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x01, 0x0C, 0, 0, 0, 0, 0};
// ISO 14230 on the K-line: the fast init's StartCommunication, and an OBD
// request for engine speed, functionally addressed.
const std::initializer_list<uint8_t> kStartCommunication = {0xC1, 0x33, 0xF1, 0x81};
const std::initializer_list<uint8_t> kKLineRpmRequest = {0xC2, 0x33, 0xF1, 0x01, 0x0C};
constexpr uint32_t kP2MinUs = 25000;

// What the caller got back from the row's last call.
struct Outcome {
  long status = -1;
  PT_ULONG count = 0;
  std::vector<PASSTHRU_MSG> messages;
  std::string text;  // PassThruGetLastError's, when the row asks for it
  uint64_t waited_us = 0;  // engine time the call took
};

// One session against a fresh engine.
class Bench {
 public:
  explicit Bench(bool pacing) : engine_(engine_clock_, Options(pacing)), session_(engine_, connection_, kPort) {
    PT_ULONG device = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR);
    engine_clock_.SetStepPerRead(kStepPerReadUs);
  }

  PT_ULONG Connect(PT_ULONG protocol, PT_ULONG rate, PT_ULONG flags = 0) {
    PT_ULONG channel = 0;
    EXPECT_EQ(PassThruConnect(1, protocol, flags, rate, &channel), STATUS_NOERROR);
    return channel;
  }
  void Set(PT_ULONG channel, PT_ULONG parameter, PT_ULONG value) {
    SCONFIG pair{parameter, value};
    SCONFIG_LIST list{1, &pair};
    EXPECT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
  }
  long Filter(PT_ULONG channel, PT_ULONG type, PASSTHRU_MSG mask, PASSTHRU_MSG pattern,
              PASSTHRU_MSG* flow_control = nullptr) {
    PT_ULONG filter = 0;
    return PassThruStartMsgFilter(channel, type, &mask, &pattern, flow_control, &filter);
  }
  // A CAN channel at 500 kbit/s that passes the engine ECU's answers.
  PT_ULONG CanToEngine() {
    const PT_ULONG channel = Connect(CAN, 500000);
    EXPECT_EQ(Filter(channel, PASS_FILTER, MakeMessage(CAN, {0xFF, 0xFF, 0xFF, 0xFF}), MakeMessage(CAN, {0, 0, 0x07, 0xE8})),
              STATUS_NOERROR);
    return channel;
  }
  // An ISO 14230 channel after a fast init, passing what is sent to the
  // tester's address.
  PT_ULONG Iso14230Session() {
    const PT_ULONG channel = Connect(ISO14230, 10400);
    PASSTHRU_MSG request = MakeMessage(ISO14230, kStartCommunication);
    PASSTHRU_MSG answer{};
    EXPECT_EQ(PassThruIoctl(channel, FAST_INIT, &request, &answer), STATUS_NOERROR);
    EXPECT_EQ(Filter(channel, PASS_FILTER, MakeMessage(ISO14230, {0x00, 0xFF}), MakeMessage(ISO14230, {0x00, 0xF1})),
              STATUS_NOERROR);
    return channel;
  }

  Outcome Write(PT_ULONG channel, std::vector<PASSTHRU_MSG> messages, PT_ULONG timeout_ms) {
    Outcome out;
    out.count = messages.size();
    const uint64_t start = engine_clock_.Peek();
    out.status = PassThruWriteMsgs(channel, messages.data(), &out.count, timeout_ms);
    out.waited_us = engine_clock_.Peek() - start;
    return out;
  }
  Outcome Read(PT_ULONG channel, PT_ULONG wanted, PT_ULONG timeout_ms) {
    Outcome out;
    out.messages.resize(wanted);
    out.count = wanted;
    const uint64_t start = engine_clock_.Peek();
    out.status = PassThruReadMsgs(channel, out.messages.data(), &out.count, timeout_ms);
    out.waited_us = engine_clock_.Peek() - start;
    out.messages.resize(out.count);
    return out;
  }
  std::string LastError() {
    char text[80] = {};
    PassThruGetLastError(text);
    return text;
  }
  void AdvanceMs(uint64_t ms) { engine_clock_.AdvanceMs(ms); }

 private:
  static vcisim::EngineOptions Options(bool pacing) {
    vcisim::EngineOptions options;
    options.pacing = pacing;
    return options;
  }

  ScaledClock clock_{kFixtureScale};
  ClockOverride clock_override_{clock_};
  ManualEngineClock engine_clock_;
  vcisim::J2534Engine engine_;
  LinkRoutinesConnection connection_{kPort};
  SimulatedLinkSession session_;
};

std::vector<PASSTHRU_MSG> Copies(const PASSTHRU_MSG& message, size_t n) { return std::vector<PASSTHRU_MSG>(n, message); }

// Time stamps of consecutive messages, as differences.
std::vector<uint32_t> Gaps(const std::vector<PASSTHRU_MSG>& messages) {
  std::vector<uint32_t> gaps;
  for (size_t i = 1; i < messages.size(); ++i) gaps.push_back(messages[i].Timestamp - messages[i - 1].Timestamp);
  return gaps;
}

struct Row {
  const char* name;
  const char* rule;  // the J2534-1 v04.04 rule the row checks
  bool pacing;
  std::function<Outcome(Bench&)> calls;
  long status;
  PT_ULONG count;
  std::function<void(const Outcome&)> fields;  // the messages' fields; none to check when empty
};

// The K-line rows: two requests in one write, loopback on, P3_MIN 200 ms;
// the answers and loopback copies in the order they were on the line.
Outcome TwoKLineRequests(Bench& bench) {
  const PT_ULONG channel = bench.Iso14230Session();
  bench.Set(channel, LOOPBACK, 1);
  bench.Set(channel, P3_MIN, 200);
  const PASSTHRU_MSG request = MakeMessage(ISO14230, kKLineRpmRequest);
  const Outcome written = bench.Write(channel, Copies(request, 2), 2000);
  EXPECT_EQ(written.status, STATUS_NOERROR);
  return bench.Read(channel, 4, 2000);
}
void KLineTiming(const Outcome& got) {
  ASSERT_EQ(got.messages.size(), 4u);
  const PT_ULONG kinds[] = {TX_MSG_TYPE, 0, TX_MSG_TYPE, 0};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got.messages[i].RxStatus, kinds[i]) << "message " << i;
  const std::vector<uint32_t> gaps = Gaps(got.messages);
  // Each stamp is the end of its message: an answer ends P2min and its own
  // bytes after its request; the second request ends P3_MIN and its own
  // bytes after the first answer.
  EXPECT_GE(gaps[0], kP2MinUs) << "the first answer comes no sooner than P2min after its request";
  EXPECT_GE(gaps[1], 200000u) << "the second request waits P3_MIN after the first answer";
  EXPECT_GE(gaps[2], kP2MinUs) << "the second answer comes no sooner than P2min after its request";
}

// A filter of `type` with a flow-control message beside it.
Outcome FilterWithFlowControl(Bench& bench, PT_ULONG type) {
  const PT_ULONG channel = bench.Connect(CAN, 500000);
  PASSTHRU_MSG flow = MakeMessage(CAN, {0, 0, 0x07, 0xE0});
  Outcome out;
  out.status = bench.Filter(channel, type, MakeMessage(CAN, {0xFF, 0xFF, 0xFF, 0xFF}),
                            MakeMessage(CAN, {0, 0, 0x07, 0xE8}), &flow);
  return out;
}

const Row kRows[] = {
    {"write of 300 with time-out 0", "WriteMsgs, time-out 0: as many as fit are queued, ERR_BUFFER_FULL says not all were",
     false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.CanToEngine();
       bench.Set(channel, LOOPBACK, 1);
       const Outcome written = bench.Write(channel, Copies(MakeMessage(CAN, {0, 0, 0x01, 0x23, 0xAA}), 300), 0);
       bench.AdvanceMs(500);
       Outcome echoes = bench.Read(channel, 300, 0);
       echoes.status = written.status;  // the write's status, with what its queued messages became
       echoes.count = written.count;
       return echoes;
     },
     ERR_BUFFER_FULL, vcisim::kMaxQueuedTransmits + 1,
     [](const Outcome& got) {
       EXPECT_EQ(got.messages.size(), vcisim::kMaxQueuedTransmits + 1) << "the queued messages and the one on the wire went out";
     }},
    {"write of 300 with time-out 1000 ms",
     "WriteMsgs with a time-out waits for room and sends every message: STATUS_NOERROR means all were taken", false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.CanToEngine();
       return bench.Write(channel, Copies(MakeMessage(CAN, {0, 0, 0x01, 0x23, 0xAA}), 300), 1000);
     },
     STATUS_NOERROR, 300, nullptr},
    {"write that outlasts its time-out",
     "WriteMsgs: ERR_TIMEOUT when the time-out runs out before every message was sent", false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.Iso14230Session();
       bench.Set(channel, P3_MIN, 200);
       return bench.Write(channel, Copies(MakeMessage(ISO14230, kKLineRpmRequest), 3), 300);
     },
     ERR_TIMEOUT, 1, nullptr},
    {"K-line requests and answers, unpaced", "ISO 14230 is half-duplex: P2min before an answer, P3_MIN before the next request",
     false, TwoKLineRequests, STATUS_NOERROR, 4, KLineTiming},
    {"K-line requests and answers, at line rate",
     "ISO 14230 is half-duplex: P2min before an answer, P3_MIN before the next request", true, TwoKLineRequests,
     STATUS_NOERROR, 4, KLineTiming},
    {"last error after a failure the library found",
     "GetLastError describes the last failing call, never an older one", false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.Connect(CAN, 500000);
       SCONFIG bad{LOOPBACK, 2};
       SCONFIG_LIST bad_list{1, &bad};
       EXPECT_EQ(PassThruIoctl(channel, SET_CONFIG, &bad_list, nullptr), ERR_INVALID_IOCTL_VALUE);
       SCONFIG unknown{P1_MAX, 0};
       SCONFIG_LIST unknown_list{1, &unknown};
       Outcome out;
       out.status = PassThruIoctl(channel, GET_CONFIG, &unknown_list, nullptr);
       out.text = bench.LastError();
       return out;
     },
     ERR_NOT_SUPPORTED, 0,
     [](const Outcome& got) { EXPECT_EQ(got.text, "") << "the VCI carried its last call out without a failure"; }},
    {"two answers on one bus", "Time stamps: frames on one bus are at least one frame time apart", false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.CanToEngine();
       const Outcome written = bench.Write(channel, Copies(MakeMessage(CAN, kRpmRequest), 2), 0);
       EXPECT_EQ(written.status, STATUS_NOERROR);
       return bench.Read(channel, 2, 1000);
     },
     STATUS_NOERROR, 2,
     [](const Outcome& got) {
       ASSERT_EQ(got.messages.size(), 2u);
       const vcisim::BusFrame second{0x7E8, false, Bytes(got.messages[1].DataSize - 4)};
       EXPECT_GE(Gaps(got.messages)[0], vcisim::CanFrameMicros(second, 500000));
     }},
    {"read of 5 when 2 arrive", "ReadMsgs: a time-out with fewer messages than asked for is ERR_TIMEOUT", false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.CanToEngine();
       EXPECT_EQ(bench.Write(channel, Copies(MakeMessage(CAN, kRpmRequest), 2), 0).status, STATUS_NOERROR);
       return bench.Read(channel, 5, 200);
     },
     ERR_TIMEOUT, 2,
     [](const Outcome& got) {
       EXPECT_GE(got.waited_us, 200000u) << "the read waited out its time-out";
       ASSERT_EQ(got.messages.size(), 2u) << "the messages read come back with the time-out";
       for (const PASSTHRU_MSG& message : got.messages) EXPECT_EQ(message.Data[5], 0x41) << "an answer to mode 01";
     }},
    {"pass filter with a flow-control message",
     "StartMsgFilter: pFlowControlMsg is NULL for PASS_FILTER and BLOCK_FILTER", false,
     [](Bench& bench) { return FilterWithFlowControl(bench, PASS_FILTER); },
     ERR_INVALID_MSG, 0, nullptr},
    {"block filter with a flow-control message",
     "StartMsgFilter: pFlowControlMsg is NULL for PASS_FILTER and BLOCK_FILTER", false,
     [](Bench& bench) { return FilterWithFlowControl(bench, BLOCK_FILTER); },
     ERR_INVALID_MSG, 0, nullptr},
    {"loopback beside a pass filter it does not match",
     "Filters: PASS_FILTER and BLOCK_FILTER are not applied to loopback messages", false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.CanToEngine();
       bench.Set(channel, LOOPBACK, 1);
       EXPECT_EQ(bench.Write(channel, {MakeMessage(CAN, {0, 0, 0x01, 0x23, 0xAA})}, 100).status, STATUS_NOERROR);
       return bench.Read(channel, 2, 0);
     },
     STATUS_NOERROR, 1,
     [](const Outcome& got) {
       ASSERT_EQ(got.messages.size(), 1u);
       EXPECT_EQ(got.messages[0].RxStatus, static_cast<PT_ULONG>(TX_MSG_TYPE));
       EXPECT_EQ(got.messages[0].Data[3], 0x23);
     }},
    {"write with an undefined TxFlags bit", "WriteMsgs: ERR_INVALID_MSG for a message with TxFlags bits J2534-1 does not define",
     false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.CanToEngine();
       return bench.Write(channel, {MakeMessage(CAN, {0, 0, 0x07, 0xE0, 0x02, 0x01, 0x0C}, 0x00000001)}, 100);
     },
     ERR_INVALID_MSG, 0, nullptr},
    {"periodic message with an undefined TxFlags bit",
     "StartPeriodicMsg: ERR_INVALID_MSG for a message with TxFlags bits J2534-1 does not define", false,
     [](Bench& bench) {
       const PT_ULONG channel = bench.CanToEngine();
       PASSTHRU_MSG message = MakeMessage(CAN, {0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x80}, 0x00010000);
       PT_ULONG id = 0;
       Outcome out;
       out.status = PassThruStartPeriodicMsg(channel, &message, &id, 100);
       return out;
     },
     ERR_INVALID_MSG, 0, nullptr},
};

TEST(EngineConformanceTest, EachRowThroughTheLibrary) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.name) + " (" + row.rule + ")");
    Bench bench(row.pacing);
    const Outcome got = row.calls(bench);
    EXPECT_EQ(got.status, row.status);
    EXPECT_EQ(got.count, row.count);
    if (row.fields) row.fields(got);
  }
}

}  // namespace
}  // namespace tarvik::testing
