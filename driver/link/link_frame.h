// Request frames to the VCI: the short frame (8-bit data length), the long
// frame (16-bit data length) and their checksum. Frames are built into one
// fixed buffer whose size bounds the longest request the link can send.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik {

constexpr uint8_t kFrameStart = 0x02;
constexpr uint8_t kFrameEnd = 0x03;
constexpr uint8_t kLongFrameMarker = 0xAA;

constexpr size_t kFrameBufferSize = 2048;
constexpr size_t kShortFrameOverhead = 5;  // start, command, length, checksum, end
constexpr size_t kLongFrameOverhead = 7;   // start, marker, two length bytes, command, checksum, end
constexpr size_t kMaxLongFrameData = kFrameBufferSize - kLongFrameOverhead;

using FrameBuffer = std::array<uint8_t, kFrameBufferSize>;

// The 8-bit sum of `n` bytes.
uint8_t FrameChecksum(const uint8_t* bytes, size_t n);

// Builds a short frame carrying the `n` bytes at `data` and returns its size
// (n + 5).
size_t BuildShortFrame(FrameBuffer& frame, uint8_t command, const uint8_t* data, uint8_t n);

// Builds a long frame carrying `n` data bytes and returns its size (n + 7),
// or 0 (nothing built) when more than kMaxLongFrameData bytes are asked for.
size_t BuildLongFrame(FrameBuffer& frame, uint8_t command, const uint8_t* data, size_t n);

}  // namespace tarvik
