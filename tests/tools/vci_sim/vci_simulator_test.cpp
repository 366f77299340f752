// The simulator as the library meets it: raw request bytes written to the
// pseudo-terminal's slave, answer bytes read back from it.

#include "tools/vci_sim/vci_simulator.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/file.h>

#include "tests/tools/vci_sim/pty_peer.h"
#include "tests/support/scratch_dir.h"

namespace tarvik::vcisim {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Hex;
using testing::LongFrame;
using testing::PtyPeer;
using testing::Sealed;
using testing::ShortFrame;

// Drives a running simulator through its pseudo-terminal and compares whole frames byte by byte. A
// test sets handlers or faults, writes request bytes through a PtyPeer and reads the answer, while
// a thread serves the requests. The checksum before the closing 03 is the low byte of the sum of
// everything between the opening 02 and itself. Where an answer must not come, a ping is often
// sent right behind, so that its answer arriving next proves the gap.
const Bytes kPing{0x02, 0x10, 0x00, 0x10, 0x03};
// An answer has a status after the command: 02, echo 10, status 00, length 00, checksum 10, end
// 03. With the other statuses used here, length and data fall away.
const Bytes kPingAnswer{0x02, 0x10, 0x00, 0x00, 0x10, 0x03};
constexpr uint8_t kCmdState = 0x32;

// Gives 1, 8, 15 and so on modulo 256. As 7 is odd, 256 bytes in a row hold each value once, so
// longer payloads contain 02 and 03 as well, at 183 and 110, and frames must be cut by length
// rather than at those bytes.
Bytes Counting(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  return out;
}

class SimulatorTest : public ::testing::Test {
 protected:
  SimulatorTest() { sim_.Start(); }

  // Has to stay declared ahead of peer_, which is built from its DevicePath(). Both exist before
  // the constructor's body runs, so the port is already open when Start() is called.
  Simulator sim_;
  PtyPeer peer_{sim_.DevicePath()};
};

TEST_F(SimulatorTest, AnswersPing) {
  peer_.Write(kPing);
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(kPingAnswer));
}

struct LayoutCase {
  const char* name;
  uint8_t command;
  Reply reply;
  Bytes request;
  Bytes expected;
};

// The command decides the width of the length. 0x7C, 0x7D, 0x7F and 0x80 take two bytes, low byte
// first: 1024 is 0x0400, sent as 00 04. 0x7E and 0x81 take one, as does 0xA0 even when its request
// came as a long frame.
TEST_F(SimulatorTest, AnswerLayoutFollowsStatusAndEcho) {
  const Bytes kilo = Counting(1024);
  const Bytes long_data = Counting(1028);
  const LayoutCase cases[] = {
      {"status 5 to ping", kCmdPing, Reply::Status(5), kPing, {0x02, 0x10, 0x05, 0x15, 0x03}},
      {"status drops data", kCmdState, Reply{0xFD, {1, 2}, {}}, ShortFrame(kCmdState), {0x02, 0x32, 0xFD, 0x2F, 0x03}},
      {"one-byte length", kCmdState, Reply::Ok({0x00, 'O', 'K'}), ShortFrame(kCmdState),
       Sealed({0x02, 0x32, 0x00, 0x03}, {0x00, 'O', 'K'})},
      {"0x7D 1024 bytes", 0x7D, Reply::Ok(kilo), ShortFrame(0x7D, {0x00, 0x00}), Sealed({0x02, 0x7D, 0x00, 0x00, 0x04}, kilo)},
      {"0x7C two-byte length", 0x7C, Reply::Ok(), ShortFrame(0x7C, {1}), {0x02, 0x7C, 0x00, 0x00, 0x00, 0x7C, 0x03}},
      {"0x7F two-byte length", 0x7F, Reply::Ok({9}), ShortFrame(0x7F), Sealed({0x02, 0x7F, 0x00, 0x01, 0x00}, {9})},
      {"0x80 two-byte length", 0x80, Reply::Ok({9}), ShortFrame(0x80), Sealed({0x02, 0x80, 0x00, 0x01, 0x00}, {9})},
      {"0x7E one-byte length", 0x7E, Reply::Ok({9}), ShortFrame(0x7E), Sealed({0x02, 0x7E, 0x00, 0x01}, {9})},
      {"0x81 one-byte length", 0x81, Reply::Ok({9}), ShortFrame(0x81), Sealed({0x02, 0x81, 0x00, 0x01}, {9})},
      {"long 0xA0 answered empty", 0xA0, Reply::Ok(), LongFrame(0xA0, long_data), {0x02, 0xA0, 0x00, 0x00, 0xA0, 0x03}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler captures a copy of its own, since sim_ belongs to the fixture and keeps the
    // handler after this test's locals are gone.
    const Reply reply = c.reply;
    sim_.SetHandler(c.command, [reply](const Request&) { return reply; });
    peer_.Write(c.request);
    EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(c.expected));
  }
}

// No handler is set: the simulator itself returns the data. The answer to 0xAB has a two-byte
// length however the request was framed, so three bytes give 03 00.
TEST_F(SimulatorTest, LinkTestLoopsBackShortAndLongRequests) {
  const Bytes small{1, 2, 3};
  const Bytes large = Counting(1028);
  peer_.Write(ShortFrame(kCmdLinkTest, small));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(Sealed({0x02, 0xAB, 0x00, 0x03, 0x00}, small)));
  peer_.Write(LongFrame(kCmdLinkTest, large));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(Sealed({0x02, 0xAB, 0x00, 0x04, 0x04}, large)));
}

// Without a handler a command gets status FE. The checksum wraps at a byte: 0x55 + 0xFE is 0x153,
// sent as 53. Setting a null handler takes away the ping answer that is there from the start.
TEST_F(SimulatorTest, UnknownCommandAnswersUnknownStatus) {
  peer_.Write(ShortFrame(0x55));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex({0x02, 0x55, 0xFE, 0x53, 0x03}));
  sim_.SetHandler(kCmdPing, nullptr);
  peer_.Write(kPing);
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex({0x02, 0x10, 0xFE, 0x0E, 0x03}));
}

// Poll and repeat are answered from the simulator's own state, the pending steps and the last
// answer, so neither can be given to a handler.
TEST_F(SimulatorTest, BuiltInCommandsRefuseHandlers) {
  EXPECT_THROW(sim_.SetHandler(kCmdPoll, [](const Request&) { return Reply::Ok(); }), std::invalid_argument);
  EXPECT_THROW(sim_.SetHandler(kCmdRepeat, [](const Request&) { return Reply::Ok(); }), std::invalid_argument);
}

// Each bad frame is written in one piece with a ping behind it, so the reader must also find its
// place again at the next frame. In the long frames the right checksum is 5D, as AA+00+01+AB+07 is
// 0x15D.
TEST_F(SimulatorTest, BadFramesAreDroppedAndCounted) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"short, checksum off by one", {0x02, 0x10, 0x00, 0x11, 0x03}},
      {"short, end byte 04", {0x02, 0x10, 0x00, 0x10, 0x04}},
      {"short with data, checksum off", {0x02, 0x32, 0x01, 0x05, 0x39, 0x03}},
      {"long, checksum off by one", {0x02, 0xAA, 0x00, 0x01, 0xAB, 0x07, 0x5E, 0x03}},
      {"long, end byte 02", {0x02, 0xAA, 0x00, 0x01, 0xAB, 0x07, 0x5D, 0x02}},
  };
  // A running total, because ClearRequests() empties the request record but leaves BadFrames()
  // counting on.
  size_t expected_bad = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearRequests();
    peer_.Write(Concat({c.bytes, kPing}));
    EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(kPingAnswer));
    EXPECT_EQ(sim_.BadFrames(), ++expected_bad);
    ASSERT_EQ(sim_.Requests().size(), 1u);
    EXPECT_EQ(Hex(sim_.Requests()[0].raw), Hex(kPing));
  }
}

// None of the four bytes is the start byte 02, so no frame is begun that could be counted as bad;
// 0x10, though the ping's command, means nothing without a start.
TEST_F(SimulatorTest, NoiseBeforeARequestIsSkippedWithoutCounting) {
  peer_.Write(Concat({{0x00, 0x03, 0xFF, 0x10}, kPing}));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(kPingAnswer));
  EXPECT_EQ(sim_.BadFrames(), 0u);
  EXPECT_EQ(sim_.Requests().size(), 1u);
}

TEST_F(SimulatorTest, RepeatWithoutPreviousAnswerIsUnknown) {
  peer_.Write(ShortFrame(kCmdRepeat));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex({0x02, 0x6F, 0xFE, 0x6D, 0x03}));
}

// A fault spoils only what goes out on the line, while the answer is remembered as it was before.
// After silence the repeat therefore delivers it for the first time, and after a bad checksum, 76
// where 32+00+02+00+41 gives 75, it delivers the right one.
TEST_F(SimulatorTest, RepeatSendsTheLastAnswerAsMeant) {
  const Bytes answer = Sealed({0x02, 0x32, 0x00, 0x02}, {0x00, 0x41});
  const Bytes corrupted{0x02, 0x32, 0x00, 0x02, 0x00, 0x41, 0x76, 0x03};
  sim_.SetHandler(kCmdState, [](const Request&) { return Reply::Ok({0x00, 0x41}); });
  const struct {
    const char* name;
    std::optional<Fault> fault;
    std::vector<Bytes> frames;  // read after the request and its repeat
  } cases[] = {
      {"no fault", std::nullopt, {answer, answer}},
      {"silent", Fault{FaultKind::kSilent, 0, 1}, {answer}},
      {"bad checksum", Fault{FaultKind::kBadChecksum, 0, 1}, {corrupted, answer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) sim_.InjectFault(kCmdState, *c.fault);
    peer_.Write(Concat({ShortFrame(kCmdState), ShortFrame(kCmdRepeat), kPing}));
    for (const Bytes& frame : c.frames) EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(frame));
    EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(kPingAnswer)) << "nothing else was sent";
  }
  EXPECT_EQ(sim_.RequestCount(kCmdRepeat), 3u);
}

// A pending reply is answered at once with status 01, and its steps then come out one per poll. A
// poll's data is 00, the step's number and the step's own data, so {0, {01, 02}} becomes 00 00 01
// 02 with length 4. The last step is given again on further polls; with nothing pending a poll
// yields 00 71.
TEST_F(SimulatorTest, PendingCommandIsPolledStepByStep) {
  constexpr uint8_t kCmdImageCheck = 0x27;
  sim_.SetHandler(kCmdImageCheck, [](const Request&) { return Reply::Pending({{5, {}}, {24, {}}, {0, {0x01, 0x02}}}); });
  peer_.Write(ShortFrame(kCmdPoll));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(Sealed({0x02, 0x12, 0x00, 0x02}, {0x00, 0x71}))) << "nothing pending yet";
  peer_.Write(ShortFrame(kCmdImageCheck, Bytes(37, '0')));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex({0x02, 0x27, 0x01, 0x28, 0x03}));
  const Bytes polls[] = {
      Sealed({0x02, 0x12, 0x00, 0x02}, {0x00, 5}),
      Sealed({0x02, 0x12, 0x00, 0x02}, {0x00, 24}),
      Sealed({0x02, 0x12, 0x00, 0x04}, {0x00, 0x00, 0x01, 0x02}),
      Sealed({0x02, 0x12, 0x00, 0x04}, {0x00, 0x00, 0x01, 0x02}),
  };
  for (size_t i = 0; i < std::size(polls); ++i) {
    SCOPED_TRACE("poll " + std::to_string(i));
    peer_.Write(ShortFrame(kCmdPoll));
    EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(polls[i]));
  }
  peer_.Write(Concat({kPing, ShortFrame(kCmdPoll)}));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(kPingAnswer));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(Sealed({0x02, 0x12, 0x00, 0x02}, {0x00, 0x71}))) << "another command ended it";
  EXPECT_EQ(sim_.RequestCount(kCmdPoll), 6u);
}

// The repeat returns the first poll's 00 01 without taking a step, so the poll after it still
// finds the second step, 00 00.
TEST_F(SimulatorTest, RepeatAfterAPollReplaysItWithoutAdvancing) {
  sim_.SetHandler(0x28, [](const Request&) { return Reply::Pending({{1, {}}, {0, {}}}); });
  peer_.Write(Concat({ShortFrame(0x28), ShortFrame(kCmdPoll), ShortFrame(kCmdRepeat), ShortFrame(kCmdPoll)}));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex({0x02, 0x28, 0x01, 0x29, 0x03}));
  const Bytes progress = Sealed({0x02, 0x12, 0x00, 0x02}, {0x00, 0x01});
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(progress));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(progress));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(Sealed({0x02, 0x12, 0x00, 0x02}, {0x00, 0x00})));
}

// A fault's middle number depends on its kind: the count of noise bytes, a trickle's gap, the
// status, or the echo to send, where 0 gives command + 1. The last number is how many answers it
// spoils; with 1, the second request already gets the good answer.
TEST_F(SimulatorTest, EachFaultKindShapesTheTransmittedAnswer) {
  const Bytes good = Sealed({0x02, 0x32, 0x00, 0x02}, {0x00, 0x41});
  const struct {
    const char* name;
    Fault fault;
    Bytes sent;
  } cases[] = {
      {"silent", {FaultKind::kSilent, 0, 1}, {}},
      {"wrong echo, command + 1", {FaultKind::kWrongEcho, 0, 1}, Sealed({0x02, 0x33, 0x00, 0x02}, {0x00, 0x41})},
      {"wrong echo 0x7D takes a wide length", {FaultKind::kWrongEcho, 0x7D, 1},
       Sealed({0x02, 0x7D, 0x00, 0x02, 0x00}, {0x00, 0x41})},
      {"bad checksum", {FaultKind::kBadChecksum, 0, 1}, {0x02, 0x32, 0x00, 0x02, 0x00, 0x41, 0x76, 0x03}},
      {"noise before", {FaultKind::kNoiseBefore, 3, 1}, Concat({{0x00, 0x03, 0xAA}, good})},
      {"bad end byte", {FaultKind::kBadEndByte, 0, 1}, {0x02, 0x32, 0x00, 0x02, 0x00, 0x41, 0x75, 0x04}},
      {"trickle", {FaultKind::kTrickle, 1, 1}, good},
      {"status 0xFD", {FaultKind::kStatus, 0xFD, 1}, {0x02, 0x32, 0xFD, 0x2F, 0x03}},
      {"echo 0xAA", {FaultKind::kEchoAA, 0, 1}, {0x02, 0xAA, 0x00, 0x02, 0x00, 0x41, 0xED, 0x03}},
  };
  sim_.SetHandler(kCmdState, [](const Request&) { return Reply::Ok({0x00, 0x41}); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.InjectFault(kCmdState, c.fault);
    // The bytes are counted below rather than read as a frame, since some cases send noise, a
    // wrong end byte or nothing at all.
    peer_.Write(Concat({ShortFrame(kCmdState), kPing, ShortFrame(kCmdState)}));
    // The ping's answer right behind shows that nothing more was sent.
    EXPECT_EQ(Hex(peer_.Read(c.sent.size() + kPingAnswer.size())), Hex(Concat({c.sent, kPingAnswer})));
    EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(good)) << "one answer only";
  }
}

// 0x7D would normally send its length as 01 00. Under the AA echo only 01 goes out, unlike the
// wrong-echo fault, where the length follows the echoed command.
TEST_F(SimulatorTest, EchoAAKeepsTheOneByteLengthForWideCommands) {
  sim_.InjectFault(0x7D, {FaultKind::kEchoAA, 0, 1});
  sim_.SetHandler(0x7D, [](const Request&) { return Reply::Ok({7}); });
  peer_.Write(ShortFrame(0x7D, {0, 0}));
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(Sealed({0x02, 0xAA, 0x00, 0x01}, {7})));
}

// Faults for one command line up, each used up before the next: two answers with FD, one with FE,
// then the plain one. A count of -1 does not run out, so the ping's fault lasts until
// ClearFaults().
TEST_F(SimulatorTest, FaultsQueuePerCommandInOrder) {
  const Bytes good = {0x02, 0x32, 0x00, 0x00, 0x32, 0x03};
  const Bytes fd = {0x02, 0x32, 0xFD, 0x2F, 0x03};
  const Bytes fe = {0x02, 0x32, 0xFE, 0x30, 0x03};
  sim_.SetHandler(kCmdState, [](const Request&) { return Reply::Ok(); });
  sim_.InjectFault(kCmdState, {FaultKind::kStatus, 0xFD, 2});
  sim_.InjectFault(kCmdState, {FaultKind::kStatus, 0xFE, 1});
  sim_.InjectFault(kCmdPing, {FaultKind::kStatus, 0x05, -1});
  const Bytes expected[] = {fd, fd, fe, good};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("answer " + std::to_string(i));
    peer_.Write(ShortFrame(kCmdState));
    EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(expected[i]));
  }
  for (int i = 0; i < 3; ++i) {
    peer_.Write(kPing);
    EXPECT_EQ(Hex(peer_.ReadFrame()), Hex({0x02, 0x10, 0x05, 0x15, 0x03})) << "every answer, " << i;
  }
  sim_.ClearFaults();
  peer_.Write(kPing);
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(kPingAnswer));
}

// The answer's six bytes have five gaps between them, so at least 5 x 20 = 100 ms must pass. There
// is no upper bound, as a loaded machine may take longer.
TEST_F(SimulatorTest, TrickledAnswerPausesBetweenBytes) {
  constexpr int kGapMs = 20;
  sim_.InjectFault(kCmdPing, {FaultKind::kTrickle, kGapMs, 1});
  const auto start = std::chrono::steady_clock::now();
  peer_.Write(kPing);
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(kPingAnswer));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kGapMs * (kPingAnswer.size() - 1)));
}

// With a gap of 60 s, Stop() can return within 30 s only by breaking off the wait. Reading the
// first byte beforehand makes sure the trickle has begun.
TEST_F(SimulatorTest, StopInterruptsATrickle) {
  sim_.InjectFault(kCmdPing, {FaultKind::kTrickle, 60'000, 1});
  peer_.Write(kPing);
  EXPECT_EQ(Hex(peer_.Read(1)), "02");
  const auto start = std::chrono::steady_clock::now();
  sim_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// 0x7C and 0xA0 have no handler here and are recorded all the same: a well-formed frame is enough.
// data leaves out the framing, raw keeps it, and the repeat is recorded like the others.
TEST_F(SimulatorTest, RecordsEveryGoodRequestWithItsRawBytes) {
  const Bytes long_request = LongFrame(0xA0, Counting(300));
  peer_.Write(Concat({ShortFrame(0x7C, {9, 8}), long_request, ShortFrame(kCmdRepeat)}));
  for (int i = 0; i < 3; ++i) peer_.ReadFrame();
  const std::vector<Request> requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].command, 0x7C);
  EXPECT_FALSE(requests[0].long_frame);
  EXPECT_EQ(Hex(requests[0].data), "09 08");
  EXPECT_EQ(Hex(requests[0].raw), Hex(ShortFrame(0x7C, {9, 8})));
  EXPECT_EQ(requests[1].command, 0xA0);
  EXPECT_TRUE(requests[1].long_frame);
  EXPECT_EQ(Hex(requests[1].data), Hex(Counting(300)));
  EXPECT_EQ(Hex(requests[1].raw), Hex(long_request));
  EXPECT_EQ(requests[2].command, kCmdRepeat);
  EXPECT_EQ(sim_.RequestCount(0xA0), 1u);
  EXPECT_EQ(sim_.RequestCount(kCmdPing), 0u);
  sim_.ClearRequests();
  EXPECT_TRUE(sim_.Requests().empty());
}

// An endless client must not grow the simulator: only the newest requests
// are kept, while the counts go on.
TEST_F(SimulatorTest, KeepsOnlyTheNewestRequestsButCountsThemAll) {
  const size_t sent = kKeptRequests + 10;
  for (size_t i = 0; i < sent; ++i) {
    // Each request carries its number, low byte first, so the record shows which ones are left:
    // numbers 0 to 9 are gone and the front is 10, that is 0A 00.
    peer_.Write(ShortFrame(kCmdLinkTest, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}));
    peer_.ReadFrame();
  }
  const std::vector<Request> requests = sim_.Requests();
  ASSERT_EQ(requests.size(), kKeptRequests);
  EXPECT_EQ(Hex(requests.front().data), "0A 00") << "the oldest ten went";
  EXPECT_EQ(Hex(requests.back().data), Hex({static_cast<uint8_t>(sent - 1), static_cast<uint8_t>((sent - 1) >> 8)}));
  EXPECT_EQ(sim_.RequestCount(kCmdLinkTest), sent);
}

TEST_F(SimulatorTest, SlaveCanBeClosedAndReopened) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    PtyPeer again(sim_.DevicePath());
    again.Write(kPing);
    EXPECT_EQ(Hex(again.ReadFrame()), Hex(kPingAnswer));
  }
}

TEST(SimulatorCloseTest, EachCloseOfThePortIsReported) {
  Simulator sim;
  std::atomic<int> closes{0};
  // Set before Start(), so that the serving thread has the callback from the first close on. The
  // counter is atomic because that thread raises it while the test reads it.
  sim.OnPortClosed([&closes] { ++closes; });
  sim.Start();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    {
      PtyPeer peer(sim.DevicePath());
      peer.Write(kPing);
      EXPECT_EQ(Hex(peer.ReadFrame()), Hex(kPingAnswer));
      EXPECT_EQ(closes.load(), round - 1) << "open: nothing reported";
    }
    // Reported by the serving thread; bounded wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (closes.load() < round && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(closes.load(), round);
  }
}

// A second program that opens the port a client holds and closes it again
// (as root does when the client's lock refuses it) ends no session; the
// client's own close does.
TEST(SimulatorCloseTest, AnotherProgramsCloseWhileAClientHoldsTheLockIsNoEnd) {
  Simulator sim;
  std::atomic<int> closes{0};
  sim.OnPortClosed([&closes] { ++closes; });
  sim.Start();
  {
    const int held = ::open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file description, so a second open in this same process
    // conflicts just as another program's would. LOCK_NB makes the refusal return at once instead
    // of blocking.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // holder takes the descriptor over; leaving the block closes it, which releases the lock and
    // is the one close that counts.
    PtyPeer holder(held);
    for (int other = 0; other < 3; ++other) {
      const int refused = ::open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(refused, 0);
      EXPECT_NE(::flock(refused, LOCK_EX | LOCK_NB), 0);
      ::close(refused);
    }
    // The answer comes after the serving thread has taken every notice of
    // the closes before it.
    holder.Write(kPing);
    EXPECT_EQ(Hex(holder.ReadFrame()), Hex(kPingAnswer));
    EXPECT_EQ(closes.load(), 0) << "the holder's session goes on";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (closes.load() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(closes.load(), 1) << "the holder's own close ends it";
}

// Ctrl-C while the simulator looks whether a closer's lock is gone is a
// stop like any other, not a failure of the tty.
TEST(SimulatorCloseTest, AStopWhileACloseIsLookedAtEndsRunCleanly) {
  Simulator sim;
  std::atomic<bool> stop{false};
  std::optional<std::string> failure;
  const int held = ::open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  PtyPeer holder(held);
  // Run() blocks its caller, so it gets a thread of its own. An exception leaving that thread
  // would end the whole program, so its text is kept in failure, which is read only after join().
  std::thread run([&] {
    try {
      sim.Run(stop);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  // Without this exchange the flag might be raised before Run() has begun to serve, and the close
  // below would not meet a serving simulator.
  holder.Write(kPing);
  EXPECT_EQ(Hex(holder.ReadFrame()), Hex(kPingAnswer)) << "Run serves";
  // The flag alone does not wake Run; the other program's close does, and
  // the holder's lock keeps the simulator looking at it.
  stop = true;
  const int other = ::open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ::close(other);
  run.join();
  EXPECT_FALSE(failure.has_value()) << failure.value_or("");
}

using ::tarvik::testing::ScratchDir;

TEST(SimulatorLinkTest, ComSymlinkPointsAtTheTtyUntilDestroyed) {
  ScratchDir dir;
  const std::string link = dir.path() + "/COM3";
  std::filesystem::create_symlink("/nonexistent/stale", link);
  {
    Simulator sim(Options{"", dir.path(), 3});
    sim.Start();
    EXPECT_EQ(sim.ComLinkPath(), link);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.DevicePath());
    PtyPeer peer(link);
    peer.Write(kPing);
    EXPECT_EQ(Hex(peer.ReadFrame()), Hex(kPingAnswer));
  }
  // is_symlink looks at the link itself; exists() would follow it and be false even for a link
  // left behind whose target is gone.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(SimulatorLinkTest, MissingComDirIsMade) {
  ScratchDir dir;
  const std::string com_dir = dir.path() + "/vci/ports";
  Simulator sim(Options{"", com_dir, 4});
  EXPECT_EQ(std::filesystem::read_symlink(com_dir + "/COM4").string(), sim.DevicePath());
}

TEST(SimulatorLinkTest, NoSymlinkWithoutComDir) {
  Simulator sim;
  EXPECT_EQ(sim.ComLinkPath(), "");
  EXPECT_EQ(sim.DevicePath().rfind("/dev/pts/", 0), 0u) << sim.DevicePath();
}

TEST(SimulatorDeviceTest, ServesAGivenTty) {
  // A pseudo-terminal made here stands in for a serial device.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  PtyPeer library_side(master);
  // Both calls must come before the simulator opens the slave by its path; until unlockpt the
  // slave cannot be opened.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string device = ::ptsname(master);
  Simulator sim(Options{device, "", 1});
  EXPECT_EQ(sim.DevicePath(), device);
  sim.Start();
  library_side.Write(kPing);
  EXPECT_EQ(Hex(library_side.ReadFrame()), Hex(kPingAnswer));
}

TEST(SimulatorDeviceTest, MissingDeviceThrows) {
  EXPECT_THROW(Simulator(Options{"/nonexistent/ttyUSB9", "", 1}), std::runtime_error);
}

TEST(SimulatorLineRateTest, EveryByteTakesItsLineTimeInBothDirections) {
  Options options;
  options.line_rate = true;
  Simulator sim(options);
  sim.Start();
  PtyPeer peer(sim.DevicePath());
  const Bytes request = LongFrame(kCmdLinkTest, Counting(2000));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    peer.Write(request);
    ASSERT_EQ(peer.ReadFrame().size(), 2007u);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const LineCounts counts = sim.Counts();
  EXPECT_EQ(counts.bytes_in, 3 * request.size());
  EXPECT_EQ(counts.bytes_out, 3 * 2007u);
  EXPECT_EQ(counts.frames_in, 3u);
  EXPECT_EQ(counts.frames_out, 3u);
  // A lower bound only: the line time of every byte, one way after the other.
  const auto line_time = std::chrono::nanoseconds((counts.bytes_in + counts.bytes_out) * 10 * 1'000'000'000ULL / kLineBaud);
  // Ten bit times are counted per byte, start and stop bit included, so the three answers alone,
  // 6021 bytes, need 60,210 bit times at kLineBaud.
  EXPECT_GE(elapsed, line_time);
}

TEST_F(SimulatorTest, SilenceLeavesRequestsUnansweredButRecorded) {
  // Without a handler 0x32 would be answered with FE. The wait for its count has to come before
  // the silence ends, as a request taken only afterwards would get that answer.
  sim_.SilenceFor(60'000);
  peer_.Write(ShortFrame(kCmdState));
  while (sim_.RequestCount(kCmdState) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sim_.SilenceFor(0);
  peer_.Write(kPing);
  // The first answer on the line is the ping's: the silenced request got none.
  EXPECT_EQ(Hex(peer_.ReadFrame()), Hex(kPingAnswer));
}

}  // namespace
}  // namespace tarvik::vcisim
