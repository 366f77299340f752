// The parser of answer frames from the VCI, fed one byte at a time. It keeps
// the frame body (echo, status, length bytes, data) in a caller's buffer, never
// more than the answer capacity, and does no I/O and no timing of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/link/link_frame.h"
#include "driver/link/link_status.h"

namespace tarvik {

// The numeric values appear in the time-out report.
enum class ParserState : uint8_t {
  kHunt = 0,
  kEcho,
  kStatus,
  kLength,
  kLengthHigh,
  kData,
  kCheck,
  kEnd,
  kDone,
};

enum class ParseStep : uint8_t {
  kMore,           // feed the next byte
  kDone,           // a whole frame was parsed
  kChecksumError,  // the frame's checksum did not match: give up on this answer
};

// Echoes whose answers carry a two-byte length, low byte first.
bool HasWideLength(uint8_t echo);

class AnswerParser {
 public:
  // `store` holds `store_size` bytes; the parser keeps at most
  // min(capacity, store_size) of them for one frame. A frame longer than that
  // is dropped and the parser hunts for the next start byte.
  AnswerParser(uint8_t* store, size_t store_size, uint16_t capacity);

  ParseStep Push(uint8_t byte);

  ParserState State() const { return state_; }
  // The answer's status byte, LINK_NO_ANSWER until one was parsed.
  uint8_t Result() const { return result_; }
  uint8_t Echo() const { return echo_; }
  size_t Stored() const { return stored_; }
  // After kChecksumError: the sum over the stored bytes and the byte received.
  uint8_t ComputedChecksum() const { return sum_; }
  uint8_t ReceivedChecksum() const { return received_checksum_; }

 private:
  // Stores `byte` unless the capacity is reached; then the frame is dropped.
  bool Store(uint8_t byte);

  uint8_t* store_;
  size_t limit_;
  ParserState state_ = ParserState::kHunt;
  size_t stored_ = 0;
  size_t remaining_ = 0;
  uint8_t sum_ = 0;
  uint8_t echo_ = 0;
  uint8_t result_ = LINK_NO_ANSWER;
  uint8_t received_checksum_ = 0;
};

}  // namespace tarvik
