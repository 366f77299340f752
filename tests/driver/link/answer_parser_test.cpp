// The answer parser on its own: valid frames of every shape, each followed by
// the near misses that must not pass.

#include "driver/link/answer_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/driver/link/link_test_support.h"

namespace tarvik::testing {
namespace {

// The fill is not the start byte 0x02, so what is left of an oversized frame's data cannot open a
// new frame while the parser hunts.
std::vector<uint8_t> Filled(size_t n) { return std::vector<uint8_t>(n, 0x5A); }

// Works on a copy, so ping_ok stays whole for other cases. n must not exceed the size, or the
// unsigned subtraction wraps.
std::vector<uint8_t> WithoutLast(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(bytes.size() - n);
  return bytes;
}

// The vector must not be empty, since back() needs a last element.
std::vector<uint8_t> WithLast(std::vector<uint8_t> bytes, uint8_t last) {
  bytes.back() = last;
  return bytes;
}

struct ParserCase {
  const char* name;
  uint16_t capacity;
  std::vector<uint8_t> bytes;
  ParseStep step;  // after the last byte fed (feeding stops at the first non-kMore)
  ParserState state;
  uint8_t result;
  // Echo, status, length and data count; start byte, checksum and end byte do not. Echo 0x7D with
  // 1024 data bytes gives 1 + 1 + 2 + 1024 = 1028. The count stays as it was when a frame fails
  // late.
  size_t stored;
};

TEST(AnswerParser, FramesAndNearMisses) {
  // The checksum leaves out the start byte: 10 00 00 gives 10. The status-only frame shows the
  // same, where 10 05 gives 15.
  const std::vector<uint8_t> ping_ok{0x02, 0x10, 0x00, 0x00, 0x10, 0x03};
  // Capacity is measured against the stored bytes: at 8, a one-byte length leaves room for 8 - 3 =
  // 5 data bytes, and a sixth sends the parser back to kHunt. With 0xFFFF the buffer's 2048 is the
  // limit, so 4 + 2045 = 2049 is one too many. A 0x02 in the end byte's place is used up as a
  // wrong end and does not start the next frame.
  const ParserCase cases[] = {
      {"status 0, length 0", 2048, ping_ok, ParseStep::kDone, ParserState::kDone, 0x00, 3},
      {"checksum off by one", 2048, {0x02, 0x10, 0x00, 0x00, 0x11, 0x03}, ParseStep::kChecksumError,
       ParserState::kCheck, 0x00, 3},
      {"wrong end byte", 2048, WithLast(ping_ok, 0x04), ParseStep::kMore, ParserState::kHunt, 0x00, 3},
      {"start byte in place of the end byte", 2048, Concat(WithLast(ping_ok, 0x02), {0x10, 0x00, 0x00, 0x10, 0x03}),
       ParseStep::kMore, ParserState::kHunt, 0x00, 3},
      {"cut before the end byte", 2048, WithoutLast(ping_ok, 1), ParseStep::kMore, ParserState::kEnd, 0x00, 3},

      {"status only", 2048, {0x02, 0x10, 0x05, 0x15, 0x03}, ParseStep::kDone, ParserState::kDone, 0x05, 2},
      {"status only, checksum wrong", 2048, {0x02, 0x10, 0x05, 0x14, 0x03}, ParseStep::kChecksumError,
       ParserState::kCheck, 0x05, 2},

      {"one-byte length", 2048, AnswerFrame(0x11, 0, {0x41, 0x42, 0x43}), ParseStep::kDone, ParserState::kDone, 0, 6},
      {"one-byte length, cut in the data", 2048, WithoutLast(AnswerFrame(0x11, 0, {0x41, 0x42, 0x43}), 3),
       ParseStep::kMore, ParserState::kData, 0, 5},
      {"echo AA, one-byte length", 2048, AnswerFrame(0xAA, 0, {0x01, 0x02}), ParseStep::kDone, ParserState::kDone, 0,
       5},

      {"two-byte length 00 04", 2048, AnswerFrame(0x7D, 0, Filled(1024)), ParseStep::kDone, ParserState::kDone, 0,
       1028},
      {"two-byte length 2C 01", 2048, AnswerFrame(0xAB, 0, Filled(300)), ParseStep::kDone, ParserState::kDone, 0, 304},
      {"two-byte length zero", 2048, {0x02, 0x7C, 0x00, 0x00, 0x00, 0x7C, 0x03}, ParseStep::kDone, ParserState::kDone,
       0, 4},
      {"two-byte length, cut after its low byte", 2048, {0x02, 0x7C, 0x00, 0x00}, ParseStep::kMore,
       ParserState::kLengthHigh, 0, 3},

      {"noise before the start byte", 2048, Concat({0x55, 0x03, 0xFF, 0x10}, ping_ok), ParseStep::kDone,
       ParserState::kDone, 0, 3},
      {"fills the capacity exactly", 8, AnswerFrame(0x11, 0, Filled(5)), ParseStep::kDone, ParserState::kDone, 0, 8},
      {"one byte over the capacity", 8, AnswerFrame(0x11, 0, Filled(6)), ParseStep::kMore, ParserState::kHunt, 0, 8},
      {"over the capacity, then a frame that fits", 8, Concat(AnswerFrame(0x11, 0, Filled(6)), ping_ok),
       ParseStep::kDone, ParserState::kDone, 0, 3},
      {"capacity above the buffer is the buffer", 0xFFFF, AnswerFrame(0x7D, 0, Filled(2045)), ParseStep::kMore,
       ParserState::kHunt, 0, 2048},
      {"capacity 0", 0, ping_ok, ParseStep::kMore, ParserState::kHunt, LINK_NO_ANSWER, 0},
  };
  for (const ParserCase& c : cases) {
    AnswerBuffer store{};
    AnswerParser parser(store.data(), store.size(), c.capacity);
    ParseStep step = ParseStep::kMore;
    // A wrong end byte and an oversized frame still return kMore, so the step alone cannot tell
    // them from a frame that is merely cut short. The state does: kHunt for the former, kEnd or
    // kData for the latter.
    for (size_t i = 0; i < c.bytes.size() && step == ParseStep::kMore; ++i) step = parser.Push(c.bytes[i]);
    EXPECT_EQ(step, c.step) << c.name;
    EXPECT_EQ(parser.State(), c.state) << c.name;
    EXPECT_EQ(parser.Result(), c.result) << c.name;
    EXPECT_EQ(parser.Stored(), c.stored) << c.name;
  }
}

TEST(AnswerParser, KeepsTheFrameBody) {
  AnswerBuffer store{};
  AnswerParser parser(store.data(), store.size(), 2048);
  const std::vector<uint8_t> frame = AnswerFrame(0x7D, 0, {0xDE, 0xAD});
  for (uint8_t byte : frame) parser.Push(byte);
  // The two-byte length is kept as it arrived, low byte first: 02 00 for the two data bytes that
  // follow.
  EXPECT_EQ(std::vector<uint8_t>(store.begin(), store.begin() + 6),
            (std::vector<uint8_t>{0x7D, 0x00, 0x02, 0x00, 0xDE, 0xAD}));
  EXPECT_EQ(parser.Echo(), 0x7D);
}

TEST(AnswerParser, WideLengthEchoes) {
  // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
  // would not end.
  for (unsigned echo = 0; echo < 256; ++echo) {
    const bool wide = echo == 0x7C || echo == 0x7D || echo == 0x7F || echo == 0x80 || echo == 0xAB;
    EXPECT_EQ(HasWideLength(static_cast<uint8_t>(echo)), wide) << "echo " << echo;
  }
}

}  // namespace
}  // namespace tarvik::testing
