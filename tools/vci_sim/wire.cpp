// Request decoding and answer encoding of the engine (see wire.h).
#include "tools/vci_sim/wire.h"

#include <cstring>

namespace tarvik::vcisim {

// Decodes request payloads and encodes answers, most significant byte first. Fixed-size reads go
// through Take, which checks the remaining length before it moves offset_, so a failed one
// consumes nothing. Reads made of several fields save the offset at entry and put it back on
// failure. The writer's calls append to one buffer and return the writer, so they chain.
bool WireReader::Take(size_t n, const uint8_t*& at) {
  if (n > Remaining()) return false;
  at = data_ + offset_;
  offset_ += n;
  return true;
}

bool WireReader::U8(uint8_t& value) {
  const uint8_t* at = nullptr;
  if (!Take(1, at)) return false;
  value = *at;
  return true;
}

bool WireReader::U32(uint32_t& value) {
  const uint8_t* at = nullptr;
  if (!Take(4, at)) return false;
  // The bytes 00 00 10 20 give 0x1020. Widening to uint32_t first keeps a top byte of 0x80 or more
  // out of the sign bit of int.
  value = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
  return true;
}

bool WireReader::Message(WireMessage& message) {
  const size_t start = offset_;
  uint32_t data_size = 0;
  // Filled apart from `message`, which stays untouched when a later field fails.
  WireMessage decoded;
  if (!U32(decoded.protocol) || !U32(decoded.rx_status) || !U32(decoded.tx_flags) || !U32(decoded.timestamp) ||
      !U32(data_size) || !U32(decoded.extra_data_index) || data_size > kMaxMessageData || data_size > Remaining()) {
    offset_ = start;
    return false;
  }
  decoded.data.assign(data_ + offset_, data_ + offset_ + data_size);
  offset_ += data_size;
  message = std::move(decoded);
  return true;
}

bool WireReader::ByteArray(Bytes& bytes) {
  const size_t start = offset_;
  uint32_t count = 0;
  if (!U32(count) || count > Remaining()) {
    offset_ = start;
    return false;
  }
  bytes.assign(data_ + offset_, data_ + offset_ + count);
  offset_ += count;
  return true;
}

bool WireReader::ConfigList(std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  const size_t start = offset_;
  uint32_t count = 0;
  // A pair takes 8 bytes, so 20 remaining bytes allow a count of 2. Dividing cannot overflow as
  // count * 8 could, and it bounds the resize below.
  if (!U32(count) || count > Remaining() / 8) {
    offset_ = start;
    return false;
  }
  pairs.resize(count);
  for (auto& [parameter, value] : pairs) {
    // The count check has already proved that these reads fit.
    U32(parameter);
    U32(value);
  }
  return true;
}

WireWriter& WireWriter::U32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
  return *this;
}

WireWriter& WireWriter::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

WireWriter& WireWriter::Message(const WireMessage& message) {
  U32(message.protocol).U32(message.rx_status).U32(message.tx_flags).U32(message.timestamp);
  U32(static_cast<uint32_t>(message.data.size())).U32(message.extra_data_index);
  return Raw(message.data);
}

WireWriter& WireWriter::ByteArray(const Bytes& bytes) { return U32(static_cast<uint32_t>(bytes.size())).Raw(bytes); }

WireWriter& WireWriter::Text(const char* text) {
  // The + 1 copies the terminator, so an empty text still adds one zero byte.
  bytes_.insert(bytes_.end(), text, text + std::strlen(text) + 1);
  return *this;
}

}  // namespace tarvik::vcisim
