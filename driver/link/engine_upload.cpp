// Engine image check, block upload, commit and start.

#include "driver/link/engine_upload.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "driver/link/device_commands.h"
#include "driver/transport/timing.h"

namespace tarvik {
namespace {

constexpr size_t kNumberDigits = 5;
// Blocks at the end whose failure does not stop an upload.
constexpr size_t kToleratedLastBlocks = 2;

using Digits = std::array<char, kNumberDigits + 1>;

// Pads with zeros and keeps the last five digits: 42 gives "00042", 1234567 gives "34567". The
// modulo makes the text always fit, terminator included.
Digits NumberDigits(uint32_t number) {
  Digits digits{};
  std::snprintf(digits.data(), digits.size(), "%05u", static_cast<unsigned>(number % 100000));
  return digits;
}

// Sends the five digits without their terminator, then the image's first 32 bytes, 37 in all. The
// result is the card status from the answer, not a link status.
uint8_t CheckImage(Link& link, EngineImage image, const Digits& digits) {
  std::array<uint8_t, kNumberDigits + kEngineHeaderSize> request;
  std::memcpy(request.data(), digits.data(), kNumberDigits);
  std::memcpy(request.data() + kNumberDigits, image.data(), kEngineHeaderSize);
  const LinkAnswer answer = link.ExchangePending(CMD_IMAGE_CHECK, request.data(), request.size());
  if (answer.status != LINK_OK || answer.length == 0) {
    ResetVci(link);
    // The upload that follows expects the mode set before the check, so it is set again after the
    // reset.
    SetVciMode(link, kModeCompare);
    return kCardCheckFailed;
  }
  return answer.data[0];
}

// True when every block passed or only one of the last two failed.
bool SendBlocks(Link& link, EngineImage image) {
  const size_t blocks = EngineBlockCount(image);
  std::array<uint8_t, 4 + kEngineBlockSize> request;
  for (size_t k = 0; k < blocks; ++k) {
    // The block's byte offset goes first, high byte first: block 3 starts at 3072 and is sent as
    // 00 00 0C 00.
    const uint32_t offset = static_cast<uint32_t>(k * kEngineBlockSize);
    request[0] = static_cast<uint8_t>(offset >> 24);
    request[1] = static_cast<uint8_t>(offset >> 16);
    request[2] = static_cast<uint8_t>(offset >> 8);
    request[3] = static_cast<uint8_t>(offset);
    // Always copies a full block. The cap in EngineBlockCount keeps the last one inside the
    // buffer.
    std::memcpy(request.data() + 4, image.data() + offset, kEngineBlockSize);
    if (link.CommandLong(CMD_IMAGE_BLOCK, request.data(), request.size()).status == LINK_OK) continue;
    // A failure ends the sending either way; only the verdict differs. With 10 blocks, a failure
    // at index 8 or 9 passes and one at index 7 does not.
    return k + kToleratedLastBlocks >= blocks;
  }
  return true;
}

}  // namespace

uint32_t EngineImageSize(EngineImage image) {
  // Bytes 01 86 A0 give 100000.
  return uint32_t{image[5]} << 16 | uint32_t{image[6]} << 8 | image[7];
}

size_t EngineBlockCount(EngineImage image) {
  // A size of 100000 gives 97 + 2 = 99 blocks. A full buffer would give 130 and is held to 128.
  return std::min(EngineImageSize(image) / kEngineBlockSize + 2, kEngineBufferBlocks);
}

uint8_t UploadEngineImage(Link& link, EngineImage image, uint32_t number, bool start) {
  if (EngineImageSize(image) > kEngineImageBufferSize) return LINK_NO_ANSWER;
  if (SetVciMode(link, kModeCompare) != LINK_OK) return LINK_NO_ANSWER;
  const Digits digits = NumberDigits(number);
  const uint8_t card = CheckImage(link, image, digits);
  // Every status but kCardHoldsImage leads to an upload, a failed check included.
  if (card != kCardHoldsImage) {
    if (!SendBlocks(link, image)) {
      SetVciMode(link, kModeAbandon);
      return LINK_NO_ANSWER;
    }
    // Only a card that reported another image gets the commit, under the same digits as the check.
    // After a failed check the image is sent but not committed.
    if (card == kCardDiffers) {
      link.ExchangePending(CMD_IMAGE_COMMIT, reinterpret_cast<const uint8_t*>(digits.data()), kNumberDigits);
    }
  }
  // Without `start` the routine ends here, and mode 4 is never requested.
  if (!start) return LINK_OK;
  if (SetVciMode(link, kModeStartImage) != LINK_OK) return LINK_NO_ANSWER;
  ActiveClock().SleepMs(kStartSleepMs);
  uint32_t ignored_state = 0;
  // The state is read and dropped. From here on nothing changes the result: LINK_OK is returned
  // even if no ping is answered.
  QueryVciState(link, ignored_state, nullptr, 1);
  for (int ping = 0; ping < kRestartPings; ++ping) {
    if (PingVci(link) == LINK_OK) break;
  }
  return LINK_OK;
}

}  // namespace tarvik
