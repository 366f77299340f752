// Little-endian encoding of the setup record and trailer.
#include "updater/setup/setup_record.h"

#include <algorithm>
#include <cstring>

namespace tarvik::updater {
namespace {

// The fields lie end to end: ten extra texts of 256 bytes from 148 reach 2708, and 500 blocks of 8
// bytes from 2972 reach 6972, the record's size. Moving one offset shifts the format for both
// encoder and decoder.
constexpr size_t kKindAt = 0;
constexpr size_t kProductAt = 2;
constexpr size_t kCaptionAt = 66;
constexpr size_t kVersionAt = 130;
constexpr size_t kExtraCountAt = 146;
constexpr size_t kExtraAt = 148;
constexpr size_t kExtraWidth = 256;
constexpr size_t kWizardAt = 2708;
constexpr size_t kTotalAt = 2964;
constexpr size_t kBlockCountAt = 2968;
// The block count ends at 2970, so the two bytes before this offset stay zero from the initial
// fill.
constexpr size_t kBlocksAt = 2972;

// Writes the low byte first whatever the host's byte order: 0x1234 in two bytes becomes 34 12. The
// caller must have sized `out` to hold at + bytes.
void Put(std::string& out, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t Get(const unsigned char* in, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

uint64_t Get(const std::string& in, size_t at, size_t bytes) {
  return Get(reinterpret_cast<const unsigned char*>(in.data()) + at, bytes);
}

bool PutText(std::string& out, size_t at, size_t width, const std::string& text, const char* name,
             std::string& failure) {
  // The text must be shorter than its field, so that a zero from the initial fill remains as the
  // terminator GetText looks for: 63 characters fit a width of 64, 64 do not. A zero byte inside
  // the text would cut it short on reading.
  if (text.size() >= width || text.find('\0') != std::string::npos) {
    failure = std::string("The ") + name + " text is longer than " + std::to_string(width - 1) +
              " characters or holds a zero byte: shorten it";
    return false;
  }
  std::memcpy(&out[at], text.data(), text.size());
  return true;
}

bool GetText(const std::string& in, size_t at, size_t width, std::string& text) {
  const char* start = in.data() + at;
  // The search stops at the field's width, so an unterminated text cannot run on into the next
  // field.
  const void* end = std::memchr(start, 0, width);
  if (end == nullptr) return false;
  text.assign(start, static_cast<const char*>(end));
  return true;
}

}  // namespace

std::string EncodeSetupRecord(const SetupRecord& record, std::string& failure) {
  std::string out(kSetupRecordSize, '\0');
  if (record.blocks.size() > kSetupMaxBlocks) {
    failure = "The release needs " + std::to_string(record.blocks.size()) + " blocks; a setup holds at most " +
              std::to_string(kSetupMaxBlocks);
    return "";
  }
  // Going through uint16_t keeps the bit pattern of a negative kind: -1 is stored as FF FF and
  // comes back as -1 through the int16_t cast in DecodeSetupRecord.
  Put(out, kKindAt, static_cast<uint16_t>(record.kind), 2);
  if (!PutText(out, kProductAt, 64, record.product, "product", failure) ||
      !PutText(out, kCaptionAt, 64, record.caption, "caption", failure) ||
      !PutText(out, kVersionAt, 16, record.version, "version", failure) ||
      !PutText(out, kWizardAt, 256, record.wizard_path, "wizard path", failure)) {
    return "";
  }
  const size_t extras = std::min(record.extra.size(), kSetupMaxExtraTexts);
  Put(out, kExtraCountAt, extras, 2);
  for (size_t i = 0; i < extras; ++i) {
    if (!PutText(out, kExtraAt + i * kExtraWidth, kExtraWidth, record.extra[i], "extra", failure)) return "";
  }
  Put(out, kTotalAt, static_cast<uint32_t>(record.total_size), 4);
  Put(out, kBlockCountAt, record.blocks.size(), 2);
  for (size_t k = 0; k < record.blocks.size(); ++k) {
    Put(out, kBlocksAt + 8 * k, record.blocks[k].offset, 4);
    Put(out, kBlocksAt + 8 * k + 4, record.blocks[k].length, 4);
  }
  return out;
}

bool DecodeSetupRecord(const std::string& bytes, SetupRecord& record, std::string& failure) {
  // Set in advance so that each early return below reports it; it is cleared only once the whole
  // record has been read.
  failure = "The setup record is damaged";
  if (bytes.size() != kSetupRecordSize) return false;
  // Clears texts and blocks of an earlier use, since the loops below append. After a failure the
  // record may be partly filled.
  record = SetupRecord{};
  record.kind = static_cast<int16_t>(Get(bytes, kKindAt, 2));
  if (!GetText(bytes, kProductAt, 64, record.product) || !GetText(bytes, kCaptionAt, 64, record.caption) ||
      !GetText(bytes, kVersionAt, 16, record.version) || !GetText(bytes, kWizardAt, 256, record.wizard_path)) {
    return false;
  }
  const size_t extras = Get(bytes, kExtraCountAt, 2);
  if (extras > kSetupMaxExtraTexts) return false;
  for (size_t i = 0; i < extras; ++i) {
    std::string text;
    if (!GetText(bytes, kExtraAt + i * kExtraWidth, kExtraWidth, text)) return false;
    record.extra.push_back(text);
  }
  record.total_size = static_cast<int32_t>(Get(bytes, kTotalAt, 4));
  const size_t count = Get(bytes, kBlockCountAt, 2);
  // This bound also keeps the reads inside the record: block 499 starts at 6964 and ends at 6972.
  if (count > kSetupMaxBlocks) return false;
  for (size_t k = 0; k < count; ++k) {
    record.blocks.push_back({static_cast<uint32_t>(Get(bytes, kBlocksAt + 8 * k, 4)),
                             static_cast<uint32_t>(Get(bytes, kBlocksAt + 8 * k + 4, 4))});
  }
  failure.clear();
  return true;
}

std::string EncodeSetupTrailer(uint32_t offset) {
  std::string out(kSetupTrailerSize, '\0');
  Put(out, 0, offset, 4);
  return out;
}

// The caller must pass at least four readable bytes.
uint32_t DecodeSetupTrailer(const unsigned char* bytes) { return static_cast<uint32_t>(Get(bytes, 4)); }

}  // namespace tarvik::updater
