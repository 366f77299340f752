// Byte layouts of the link protocol as the device sees them: a streaming
// parser for request frames (short and long) and the encoder of answer
// frames. Nothing here does I/O, so the simulator's serving loop and any
// future device model share one codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::vcisim {

constexpr uint8_t kFrameStart = 0x02;
constexpr uint8_t kFrameEnd = 0x03;
constexpr uint8_t kLongFrameMark = 0xAA;
// Longest request: a long frame with a 16-bit data length.
constexpr size_t kMaxRequestFrameBytes = 7 + 0xFFFF;

uint8_t Checksum(std::span<const uint8_t> bytes);

// Echo bytes whose answers carry a two-byte length, low byte first.
bool HasWideLength(uint8_t echo);

// One answer before it becomes bytes; `data` travels only with status 0.
struct Answer {
  uint8_t echo = 0;
  uint8_t status = 0;
  std::vector<uint8_t> data;
};

// The whole frame, start to end byte. A 1-byte length field keeps only the
// low byte of the data length, as a device would put it on the wire.
std::vector<uint8_t> EncodeAnswer(const Answer& answer);

// Finds request frames in a byte stream. A frame whose checksum or end byte
// is wrong is dropped and the parser hunts for the next start byte; bytes
// outside frames are ignored.
class RequestParser {
 public:
  enum class Result { kNeedMore, kFrame, kBadFrame };

  Result Feed(uint8_t byte);
  // The frame completed by the last Feed that returned kFrame.
  Request TakeRequest();

 private:
  enum class State { kHunt, kKind, kShortLength, kLongLengthHigh, kLongLengthLow, kLongCommand, kData, kCheck, kEnd };

  void Store(uint8_t byte);

  State state_ = State::kHunt;
  Request request_;
  size_t remaining_ = 0;
  bool checksum_ok_ = false;
};

}  // namespace tarvik::vcisim
