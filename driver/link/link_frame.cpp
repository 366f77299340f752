// Building short and long request frames into the frame buffer; the long
// frame refuses data it could not hold rather than cutting it short.

#include "driver/link/link_frame.h"

#include <cstring>

namespace tarvik {

uint8_t FrameChecksum(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

size_t BuildShortFrame(FrameBuffer& frame, uint8_t command, const uint8_t* data, uint8_t n) {
  frame[0] = kFrameStart;
  frame[1] = command;
  frame[2] = n;
  if (n > 0) std::memcpy(&frame[3], data, n);
  frame[3 + n] = FrameChecksum(&frame[1], 2 + size_t{n});
  frame[4 + n] = kFrameEnd;
  return kShortFrameOverhead + n;
}

size_t BuildLongFrame(FrameBuffer& frame, uint8_t command, const uint8_t* data, size_t n) {
  if (n > kMaxLongFrameData) return 0;
  frame[0] = kFrameStart;
  frame[1] = kLongFrameMarker;
  frame[2] = static_cast<uint8_t>(n >> 8);
  frame[3] = static_cast<uint8_t>(n);
  frame[4] = command;
  if (n > 0) std::memcpy(&frame[5], data, n);
  frame[5 + n] = FrameChecksum(&frame[1], 4 + n);
  frame[6 + n] = kFrameEnd;
  return kLongFrameOverhead + n;
}

}  // namespace tarvik
