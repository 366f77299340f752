// ISO-TP segmentation and reassembly of one endpoint, as tables: what a
// sender puts on the bus (and when) for a payload and the peer's flow
// control, and what a receiver makes of a sequence of frames.
#include "tools/vci_sim/iso_tp.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarvik::vcisim {
namespace {

// Runs one endpoint on a simulated clock and compares what its hooks recorded with tables. Each
// test builds a Harness, hands the endpoint a payload or frames, directly or queued on the
// scheduler, then advances time with RunUntil. The send hook plays the bus: it notes when a frame
// starts and returns when it ends, the moment from which STmin pauses count. The expected start
// times are therefore exact microseconds built from kFrameUs.
constexpr uint64_t kFrameUs = 200;  // line time of every frame in these tables

Bytes Counting(size_t n, uint8_t first = 1) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// An endpoint whose frames each take kFrameUs on a bus of its own.
struct Harness {
  explicit Harness(std::optional<uint8_t> address = std::nullopt)
      : endpoint(scheduler,
                 IsoTpHooks{[this](Bytes frame) {
                              // A frame handed over while the line is busy starts when the line
                              // gets free, so frames never overlap. A frame started at 1000 frees
                              // the line at 1200, and 1200 is what the endpoint gets back.
                              const uint64_t start = std::max(scheduler.Now(), free_at);
                              free_at = start + kFrameUs;
                              sent.emplace_back(start, std::move(frame));
                              return free_at;
                            },
                            [this](Bytes payload) { received.push_back(std::move(payload)); },
                            [this] { ++first_frames; },
                            [this](bool ok) { outcomes.push_back(ok); }},
                 address) {}

  Scheduler scheduler;
  uint64_t free_at = 0;
  std::vector<std::pair<uint64_t, Bytes>> sent;  // start time and frame
  std::vector<Bytes> received;
  int first_frames = 0;
  std::vector<bool> outcomes;
  // Declared last because members are built in order and destroyed in reverse: the records the
  // hooks write to exist before the endpoint and outlive it. The hooks hold this, so a copied
  // Harness would still write into the old one.
  IsoTpEndpoint endpoint;
};

struct SendCase {
  std::string name;
  size_t payload_size;
  // The cases fill it in this order: padding, own block size, own STmin in milliseconds, wait
  // frames tolerated. An empty block size or STmin leaves the peer's value in force.
  IsoTpSendOptions options;
  std::vector<std::pair<uint64_t, Bytes>> flow_control;  // arrival time, frame
  std::vector<std::pair<uint64_t, Bytes>> frames;        // expected start time, frame
  std::vector<bool> outcomes;
};

TEST(IsoTpTest, SegmentsAsThePeersFlowControlAsks) {
  // A first frame holds 6 payload bytes and a consecutive frame 7, so 20 bytes go out as 6 + 7 + 7
  // and 16 as 6 + 7 + 3. STmin runs from the end of a frame: with 0xF5, 500 us, the frame sent at
  // 300 ends at 500 and the next starts at 1000.
  const std::vector<SendCase> cases = {
      {"single frame", 7, {}, {}, {{0, {0x07, 1, 2, 3, 4, 5, 6, 7}}}, {true}},
      {"single frame padded", 2, {true, {}, {}, 0}, {}, {{0, {0x02, 1, 2, 0, 0, 0, 0, 0}}}, {true}},
      {"first frame then consecutive frames, no block limit, STmin 1 ms",
       20,
       {},
       {{1000, {0x30, 0x00, 0x01}}},
       {{0, {0x10, 20, 1, 2, 3, 4, 5, 6}},
        {1000, {0x21, 7, 8, 9, 10, 11, 12, 13}},
        {1000 + kFrameUs + 1000, {0x22, 14, 15, 16, 17, 18, 19, 20}}},
       {true}},
      {"block size 1 waits for flow control after each block",
       20,
       {},
       {{500, {0x30, 0x01, 0x00}}, {5000, {0x30, 0x01, 0x00}}},
       {{0, {0x10, 20, 1, 2, 3, 4, 5, 6}},
        {500, {0x21, 7, 8, 9, 10, 11, 12, 13}},
        {5000, {0x22, 14, 15, 16, 17, 18, 19, 20}}},
       {true}},
      {"STmin in 100 us steps, padded last frame",
       16,
       {true, {}, {}, 0},
       {{300, {0x30, 0x00, 0xF5}}},
       {{0, {0x10, 16, 1, 2, 3, 4, 5, 6}},
        {300, {0x21, 7, 8, 9, 10, 11, 12, 13}},
        {300 + kFrameUs + 500, {0x22, 14, 15, 16, 0, 0, 0, 0}}},
       {true}},
      {"sender's own block size and STmin override the peer's",
       20,
       {false, 0, 2, 0},
       {{400, {0x30, 0x01, 0x7F}}},
       {{0, {0x10, 20, 1, 2, 3, 4, 5, 6}},
        {400, {0x21, 7, 8, 9, 10, 11, 12, 13}},
        {400 + kFrameUs + 2000, {0x22, 14, 15, 16, 17, 18, 19, 20}}},
       {true}},
      {"overflow gives the message up", 20, {}, {{400, {0x32, 0x00, 0x00}}}, {{0, {0x10, 20, 1, 2, 3, 4, 5, 6}}}, {false}},
      {"a wait frame beyond the tolerated count gives up", 20, {false, {}, {}, 0}, {{400, {0x31, 0x00, 0x00}}},
       {{0, {0x10, 20, 1, 2, 3, 4, 5, 6}}}, {false}},
      {"a tolerated wait frame, then clear to send",
       10,
       {false, {}, {}, 1},
       {{400, {0x31, 0x00, 0x00}}, {900, {0x30, 0x00, 0x00}}},
       {{0, {0x10, 10, 1, 2, 3, 4, 5, 6}}, {900, {0x21, 7, 8, 9, 10}}},
       {true}},
      {"no flow control within a second gives up", 20, {}, {}, {{0, {0x10, 20, 1, 2, 3, 4, 5, 6}}}, {false}},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.endpoint.Send(Counting(c.payload_size), c.options);
    for (const auto& [at, frame] : c.flow_control) {
      // The frame is copied by an init capture because a structured binding can't be captured by
      // name before C++20.
      h.scheduler.At(at, [&h, frame = frame] { h.endpoint.OnFrame(frame); });
    }
    h.scheduler.RunUntil(kIsoTpTimeoutUs * 3);
    EXPECT_EQ(h.sent, c.frames);
    EXPECT_EQ(h.outcomes, c.outcomes);
    EXPECT_FALSE(h.endpoint.Sending());
  }
}

struct ReceiveCase {
  std::string name;
  uint8_t block_size;
  std::vector<Bytes> frames;          // arriving 1 ms apart
  std::vector<Bytes> received;        // whole payloads delivered
  int first_frames;
  std::vector<Bytes> flow_control;    // frames the receiver sent
};

TEST(IsoTpTest, ReassemblesAndAnswersWithItsFlowControl) {
  const Bytes fc_bs0{0x30, 0x00, 0x05, 0, 0, 0, 0, 0};
  const Bytes fc_bs1{0x30, 0x01, 0x05, 0, 0, 0, 0, 0};
  const Bytes ff20{0x10, 20, 1, 2, 3, 4, 5, 6};
  const Bytes cf1{0x21, 7, 8, 9, 10, 11, 12, 13};
  const Bytes cf2{0x22, 14, 15, 16, 17, 18, 19, 20};
  // Flow control answers the first frame and then each full block, but not the block that ends the
  // message: with block size 1 the 20 bytes need two, after ff20 and after cf1. A wrong sequence
  // number discards the message, so the right frame arriving next does not revive it.
  const std::vector<ReceiveCase> cases = {
      {"single frame", 0, {{0x03, 1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA}}, {{1, 2, 3}}, 0, {}},
      {"single frame with a length beyond its bytes is ignored", 0, {{0x05, 1, 2}}, {}, 0, {}},
      {"first and consecutive frames", 0, {ff20, cf1, cf2}, {Counting(20)}, 1, {fc_bs0}},
      {"block size 1 sends flow control after every block", 1, {ff20, cf1, cf2}, {Counting(20)}, 1, {fc_bs1, fc_bs1}},
      {"a wrong sequence number drops the message", 0, {ff20, cf2, cf1}, {}, 1, {fc_bs0}},
      {"a repeated consecutive frame drops the message", 0, {ff20, cf1, cf1, cf2}, {}, 1, {fc_bs0}},
      {"consecutive frame without a first frame is ignored", 0, {cf1}, {}, 0, {}},
      {"a first frame that would fit a single frame is ignored", 0, {{0x10, 6, 1, 2, 3, 4, 5, 6}}, {}, 0, {}},
      {"sequence numbers wrap from 15 to 0",
       0,
       [&] {
         // 6 + 16 * 7 = 118 bytes: sixteen consecutive frames are the fewest that reach sequence
         // number 0. Numbering starts at 1, so i = 14 gives 0x2F and i = 15 gives 0x20.
         std::vector<Bytes> frames{{0x10, 118, 1, 2, 3, 4, 5, 6}};
         for (uint8_t i = 0; i < 16; ++i) {
           Bytes cf{static_cast<uint8_t>(0x20 | ((i + 1) & 0x0F))};
           Bytes part = Counting(7, static_cast<uint8_t>(7 + 7 * i));
           cf.insert(cf.end(), part.begin(), part.end());
           frames.push_back(cf);
         }
         return frames;
       }(),
       {Counting(118)},
       1,
       {fc_bs0}},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.endpoint.SetReceiveFlowControl(c.block_size, 0x05);
    uint64_t at = 0;
    for (const Bytes& frame : c.frames) {
      h.scheduler.At(at += 1000, [&h, frame] { h.endpoint.OnFrame(frame); });
    }
    h.scheduler.RunUntil(at);
    EXPECT_EQ(h.received, c.received);
    EXPECT_EQ(h.first_frames, c.first_frames);
    std::vector<Bytes> flow_control;
    for (const auto& [when, frame] : h.sent) flow_control.push_back(frame);
    EXPECT_EQ(flow_control, c.flow_control);
  }
}

TEST(IsoTpTest, ConsecutiveFramesLateByMoreThanASecondDropTheMessage) {
  Harness h;
  h.endpoint.OnFrame({0x10, 20, 1, 2, 3, 4, 5, 6});
  h.scheduler.At(500000, [&h] { h.endpoint.OnFrame({0x21, 7, 8, 9, 10, 11, 12, 13}); });
  // One microsecond past the timeout, counted from the frame at 500000. The sequence number is the
  // right one, so lateness alone drops the message.
  h.scheduler.At(500000 + kIsoTpTimeoutUs + 1, [&h] { h.endpoint.OnFrame({0x22, 14, 15, 16, 17, 18, 19, 20}); });
  h.scheduler.RunUntil(3 * kIsoTpTimeoutUs);
  EXPECT_TRUE(h.received.empty());
}

TEST(IsoTpTest, ExtendedAddressingCarriesTheAddressByteInEveryFrame) {
  Harness h(0xF1);
  h.endpoint.Send(Counting(8), {});
  h.scheduler.At(1000, [&h] { h.endpoint.OnFrame({0x10, 0x30, 0x00, 0x00}); });
  h.scheduler.RunUntil(10000);
  // The address byte costs each frame one payload byte: the first frame holds 5 and a consecutive
  // frame up to 6, so 8 bytes go as 5 + 3.
  const std::vector<std::pair<uint64_t, Bytes>> expected = {{0, {0xF1, 0x10, 8, 1, 2, 3, 4, 5}},
                                                            {1000, {0xF1, 0x21, 6, 7, 8}}};
  EXPECT_EQ(h.sent, expected);
  EXPECT_EQ(h.outcomes, std::vector<bool>{true});

  // The first byte is skipped without being matched against the endpoint's own 0xF1; length 4 then
  // drops the two zeros at the end.
  h.endpoint.OnFrame({0x10, 0x04, 9, 8, 7, 6, 0, 0});
  const std::vector<Bytes> received{{9, 8, 7, 6}};
  EXPECT_EQ(h.received, received) << "the caller matched the address byte 0x10";
}

}  // namespace
}  // namespace tarvik::vcisim
