// Request parsing and answer encoding for the simulated device.

#include "tools/vci_sim/frame_codec.h"

#include <utility>

namespace tarvik::vcisim {

uint8_t Checksum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

bool HasWideLength(uint8_t echo) {
  return echo == 0x7C || echo == 0x7D || echo == 0x7F || echo == 0x80 || echo == 0xAB;
}

// The checksum covers everything between the start byte and itself: echo 10, status 0 and data 05
// give 02 10 00 01 05 16 03. With a non-zero status there is no length field either.
std::vector<uint8_t> EncodeAnswer(const Answer& answer) {
  std::vector<uint8_t> frame{kFrameStart, answer.echo, answer.status};
  if (answer.status == 0) {
    const size_t n = answer.data.size();
    frame.push_back(static_cast<uint8_t>(n & 0xFF));
    // 300 bytes of data (0x012C) are announced as 2C 01.
    if (HasWideLength(answer.echo)) frame.push_back(static_cast<uint8_t>((n >> 8) & 0xFF));
    frame.insert(frame.end(), answer.data.begin(), answer.data.end());
  }
  frame.push_back(Checksum(std::span(frame).subspan(1)));
  frame.push_back(kFrameEnd);
  return frame;
}

void RequestParser::Store(uint8_t byte) { request_.raw.push_back(byte); }

// Takes one byte per call and keeps its place in state_, so frames may arrive in pieces of any
// size. Short frames run command, length, data; long ones run mark, length high, length low,
// command, data.
RequestParser::Result RequestParser::Feed(uint8_t byte) {
  switch (state_) {
    case State::kHunt:
      if (byte == kFrameStart) {
        // A completed request that has not been taken yet is lost here.
        request_ = Request{};
        Store(byte);
        state_ = State::kKind;
      }
      return Result::kNeedMore;
    case State::kKind:
      Store(byte);
      if (byte == kLongFrameMark) {
        request_.long_frame = true;
        state_ = State::kLongLengthHigh;
      } else {
        request_.command = byte;
        state_ = State::kShortLength;
      }
      return Result::kNeedMore;
    case State::kShortLength:
      Store(byte);
      remaining_ = byte;
      // An empty request must skip kData, where decrementing a remaining_ of 0 would wrap around.
      state_ = remaining_ > 0 ? State::kData : State::kCheck;
      return Result::kNeedMore;
    case State::kLongLengthHigh:
      Store(byte);
      // Unlike in answers, the high byte comes first: 01 2C means 300.
      remaining_ = size_t{byte} << 8;
      state_ = State::kLongLengthLow;
      return Result::kNeedMore;
    case State::kLongLengthLow:
      Store(byte);
      remaining_ |= byte;
      state_ = State::kLongCommand;
      return Result::kNeedMore;
    case State::kLongCommand:
      Store(byte);
      request_.command = byte;
      state_ = remaining_ > 0 ? State::kData : State::kCheck;
      return Result::kNeedMore;
    case State::kData:
      Store(byte);
      request_.data.push_back(byte);
      if (--remaining_ == 0) state_ = State::kCheck;
      return Result::kNeedMore;
    case State::kCheck:
      // Computed before Store, so the received checksum is not part of its own sum.
      checksum_ok_ = byte == Checksum(std::span(request_.raw).subspan(1));
      Store(byte);
      state_ = State::kEnd;
      return Result::kNeedMore;
    case State::kEnd:
      Store(byte);
      // Good or bad, the frame ends here; a wrong end byte is not tried as a new start byte.
      state_ = State::kHunt;
      return checksum_ok_ && byte == kFrameEnd ? Result::kFrame : Result::kBadFrame;
  }
  return Result::kNeedMore;
}

Request RequestParser::TakeRequest() { return std::exchange(request_, Request{}); }

}  // namespace tarvik::vcisim
