// The answer frame state machine: one byte in, one step out, with the
// capacity checked before every byte it keeps.

#include "driver/link/answer_parser.h"

#include <algorithm>

namespace tarvik {

bool HasWideLength(uint8_t echo) {
  return echo == 0x7C || echo == 0x7D || echo == 0x7F || echo == 0x80 || echo == 0xAB;
}

AnswerParser::AnswerParser(uint8_t* store, size_t store_size, uint16_t capacity)
    : store_(store), limit_(std::min<size_t>(store_size, capacity)) {}

// Also adds the byte to the checksum, which therefore covers echo, status, length and data. On
// false the state is already kHunt, so Push must leave without setting another.
bool AnswerParser::Store(uint8_t byte) {
  if (stored_ >= limit_) {
    state_ = ParserState::kHunt;
    return false;
  }
  store_[stored_++] = byte;
  sum_ = static_cast<uint8_t>(sum_ + byte);
  return true;
}

ParseStep AnswerParser::Push(uint8_t byte) {
  switch (state_) {
    case ParserState::kHunt:
      if (byte == kFrameStart) state_ = ParserState::kEcho;
      break;
    case ParserState::kEcho:
      // Each frame starts with an empty store and sum, so a frame dropped earlier leaves nothing
      // in the next checksum.
      stored_ = 0;
      sum_ = 0;
      if (!Store(byte)) break;
      echo_ = byte;
      state_ = ParserState::kStatus;
      break;
    case ParserState::kStatus:
      if (!Store(byte)) break;
      result_ = byte;
      // A status other than LINK_OK is followed directly by the checksum, with no length or data.
      state_ = byte == LINK_OK ? ParserState::kLength : ParserState::kCheck;
      break;
    case ParserState::kLength:
      if (!Store(byte)) break;
      remaining_ = byte;
      // The wide test comes before the zero test, because a zero low byte does not mean no data:
      // 00 04 is 1024 bytes.
      if (HasWideLength(echo_)) {
        state_ = ParserState::kLengthHigh;
      } else {
        state_ = remaining_ > 0 ? ParserState::kData : ParserState::kCheck;
      }
      break;
    case ParserState::kLengthHigh:
      if (!Store(byte)) break;
      remaining_ += size_t{byte} << 8;
      state_ = remaining_ > 0 ? ParserState::kData : ParserState::kCheck;
      break;
    case ParserState::kData:
      if (!Store(byte)) break;
      // kData is entered only with `remaining_` above zero, so this cannot wrap.
      if (--remaining_ == 0) state_ = ParserState::kCheck;
      break;
    case ParserState::kCheck:
      received_checksum_ = byte;
      if (byte != sum_) return ParseStep::kChecksumError;
      state_ = ParserState::kEnd;
      break;
    case ParserState::kEnd:
      // Without the end byte the frame is dropped even though its checksum matched, and the hunt
      // resumes with the next byte.
      state_ = byte == kFrameEnd ? ParserState::kDone : ParserState::kHunt;
      break;
    case ParserState::kDone:
      break;
  }
  return state_ == ParserState::kDone ? ParseStep::kDone : ParseStep::kMore;
}

}  // namespace tarvik
