// Request frames as they reach the transport: checksum, the short and long
// layouts, and the bounds on their lengths.

#include <gtest/gtest.h>

#include <vector>

#include "driver/link/link_frame.h"
#include "tests/driver/link/link_test_support.h"

namespace tarvik::testing {
namespace {

// Sends requests through a link on a recording transport and compares the written bytes with
// frames worked out by hand, after checking the checksum on its own. Short frames hold a one-byte
// length, long ones the marker 0xAA and a two-byte length, and both end in the checksum and 0x03.
// The larger payloads are counting bytes that wrap after 0xFF, so a lost or shifted byte shows up
// in the comparison.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

TEST(FrameChecksum, IsTheSumModulo256) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t sum;
  };
  const Case cases[] = {
      {"nothing", {}, 0x00},
      {"ping header", {0x10, 0x00}, 0x10},
      {"carry dropped", {0xFF, 0x02}, 0x01},
      {"256 ones", std::vector<uint8_t>(256, 0x01), 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameChecksum(c.bytes.data(), c.bytes.size()), c.sum) << c.name;
  }
}

TEST_F(LinkTest, ShortFramesAreWrittenWhole) {
  struct Case {
    const char* name;
    uint8_t command;
    std::vector<uint8_t> data;
    std::vector<uint8_t> frame;
  };
  // The checksum covers command, length and data but not the 0x02 in front: 0x15 + 0x01 + 0x01 =
  // 0x17, and 0xF0 + 0x01 + 0x20 = 0x111, kept as 0x11.
  const Case cases[] = {
      {"ping", 0x10, {}, {0x02, 0x10, 0x00, 0x10, 0x03}},
      {"set mode 1", 0x15, {0x01}, {0x02, 0x15, 0x01, 0x01, 0x17, 0x03}},
      {"checksum wraps", 0xF0, {0x20}, {0x02, 0xF0, 0x01, 0x20, 0x11, 0x03}},
  };
  for (const Case& c : cases) {
    // The transport keeps its writes from case to case, so each send must add exactly one.
    const size_t before = transport_->Writes().size();
    EXPECT_EQ(link_.SendShortFrame(c.command, c.data.data(), c.data.size()), static_cast<long>(c.frame.size()))
        << c.name;
    ASSERT_EQ(transport_->Writes().size(), before + 1) << c.name;
    EXPECT_EQ(transport_->Writes().back().bytes, c.frame) << c.name;
  }
}

TEST_F(LinkTest, ShortFrameTakesTheLengthModulo256) {
  const std::vector<uint8_t> data = Counting(257);
  // A length of 256 becomes 0 and sends no data; 257 becomes 1 and sends just data[0], which is
  // 0x00.
  link_.SendShortFrame(0x32, data.data(), 256);
  link_.SendShortFrame(0x32, data.data(), 257);
  ASSERT_EQ(transport_->Writes().size(), 2u);
  EXPECT_EQ(transport_->Writes()[0].bytes, (std::vector<uint8_t>{0x02, 0x32, 0x00, 0x32, 0x03}));
  EXPECT_EQ(transport_->Writes()[1].bytes, (std::vector<uint8_t>{0x02, 0x32, 0x01, 0x00, 0x33, 0x03}));
}

TEST_F(LinkTest, LongFrameCarries16BitLength) {
  const std::vector<uint8_t> data = Counting(1028);
  EXPECT_EQ(link_.SendLongFrame(0xA0, data.data(), data.size()), 1035);
  ASSERT_EQ(transport_->Writes().size(), 1u);
  const std::vector<uint8_t>& frame = transport_->Writes()[0].bytes;
  ASSERT_EQ(frame.size(), 1035u);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 5), (std::vector<uint8_t>{0x02, 0xAA, 0x04, 0x04, 0xA0}));
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 5, frame.begin() + 1033), data);
  // These 1032 bytes are the marker 0xAA, two length bytes, the command and 1028 data bytes; start
  // byte, checksum and end byte bring the frame to 1035.
  EXPECT_EQ(frame[1033], FrameChecksum(&frame[1], 1032));
  EXPECT_EQ(frame[1034], 0x03);
}

TEST_F(LinkTest, LongFrameFillingTheFrameBufferIsSent) {
  // Seven bytes surround the data of a long frame, so the largest payload is 2048 - 7 = 2041.
  const std::vector<uint8_t> data = Counting(kMaxLongFrameData);
  EXPECT_EQ(link_.SendLongFrame(0xA0, data.data(), data.size()), 2048);
  ASSERT_EQ(transport_->Writes().size(), 1u);
  EXPECT_EQ(transport_->Writes()[0].bytes.size(), 2048u);
}

TEST_F(LinkTest, LongRequestTooBigForTheFrameBufferIsNeverSent) {
  const std::vector<uint8_t> data = Counting(kMaxLongFrameData + 1);
  EXPECT_EQ(link_.SendLongFrame(0xA0, data.data(), data.size()), -1);
  // A refused request has no answer to wait for, so the clock must not move.
  const uint32_t start = clock_.NowMs();
  EXPECT_EQ(link_.CommandLong(0xA0, data.data(), data.size()).status, LINK_NO_ANSWER);
  EXPECT_TRUE(transport_->Writes().empty());
  EXPECT_EQ(clock_.NowMs(), start);
}

TEST_F(LinkTest, LongFrameClearsTheAnswerBuffer) {
  Reply(AnswerFrame(0x11, 0, {0x41, 0x42}));
  ASSERT_EQ(link_.Command(0x11, nullptr, 0, 1).status, LINK_OK);
  // Even a long frame without data must wipe what the command before it stored.
  link_.SendLongFrame(0xA0, nullptr, 0);
  EXPECT_EQ(link_.Answer(), AnswerBuffer{});
  EXPECT_EQ(link_.AnswerStored(), 0u);
}

}  // namespace
}  // namespace tarvik::testing
