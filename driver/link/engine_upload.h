// Making the VCI run the engine image that ships with the library: the VCI
// is asked whether its SD card holds this image (by number and 32-byte
// header); when it does not, the image goes over in 1,024-byte blocks and is
// committed; then the image is started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/link/link.h"

namespace tarvik {

// The image buffer: the file's bytes, zero past its end.
constexpr size_t kEngineImageBufferSize = 0x20000;
constexpr size_t kEngineBlockSize = 1024;
// Blocks of the buffer; an upload never sends more, so no block is read
// past the buffer's end.
constexpr size_t kEngineBufferBlocks = kEngineImageBufferSize / kEngineBlockSize;
constexpr size_t kEngineHeaderSize = 32;
constexpr uint32_t kStartSleepMs = 200;

// SD-card statuses of the image check.
constexpr uint8_t kCardDiffers = 0;   // another image: upload and commit
constexpr uint8_t kCardHoldsImage = 1;
constexpr uint8_t kCardCheckFailed = 0xFF;

using EngineImage = std::span<const uint8_t, kEngineImageBufferSize>;

// The image size written in bytes 5 to 7 (24-bit big-endian).
uint32_t EngineImageSize(EngineImage image);

// Blocks an upload of `image` sends: size / 1024 + 2, but never more than
// the buffer holds (kEngineBufferBlocks).
size_t EngineBlockCount(EngineImage image);

// Mode 1, the image check (a failed check resets the VCI and counts as SD
// status 0xFF), the upload unless the card holds the image (a failure of
// one of the last two blocks is tolerated, an earlier one sets mode 0 and
// fails), the commit when the card status was 0; then, when `start` is set,
// mode 4, a 200 ms sleep, a state query and up to 11 pings. 0 on success,
// LINK_NO_ANSWER otherwise. An image whose size says it is larger than the
// buffer was cut when read: it fails before anything is sent.
uint8_t UploadEngineImage(Link& link, EngineImage image, uint32_t number, bool start);

}  // namespace tarvik
