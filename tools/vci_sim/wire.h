// The engine's own reading of request payloads and writing of answers:
// big-endian 32-bit fields and the wire forms of PASSTHRU_MSG, SBYTE_ARRAY
// and SCONFIG_LIST. Written apart from the driver library's encoder so that
// a fault on either side shows up as a failing test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarvik::vcisim {

using Bytes = std::vector<uint8_t>;

// A PASSTHRU_MSG as it travels: the six header fields and DataSize bytes.
struct WireMessage {
  uint32_t protocol = 0;
  uint32_t rx_status = 0;
  uint32_t tx_flags = 0;
  uint32_t timestamp = 0;
  uint32_t extra_data_index = 0;
  Bytes data;
};

// The most data bytes a PASSTHRU_MSG carries.
constexpr size_t kMaxMessageData = 4128;
// Encoded size of a message header.
constexpr size_t kWireHeaderSize = 24;

class WireReader {
 public:
  WireReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  explicit WireReader(const Bytes& bytes) : WireReader(bytes.data(), bytes.size()) {}

  // Each returns false, and consumes nothing, when the payload ends too
  // early (or a message's DataSize passes 4128).
  bool U8(uint8_t& value);
  bool U32(uint32_t& value);
  bool Message(WireMessage& message);
  bool ByteArray(Bytes& bytes);
  bool ConfigList(std::vector<std::pair<uint32_t, uint32_t>>& pairs);

  size_t Remaining() const { return length_ - offset_; }

 private:
  bool Take(size_t n, const uint8_t*& at);

  const uint8_t* data_;
  size_t length_;
  size_t offset_ = 0;
};

class WireWriter {
 public:
  WireWriter& U32(uint32_t value);
  WireWriter& Raw(const Bytes& bytes);
  WireWriter& Message(const WireMessage& message);
  WireWriter& ByteArray(const Bytes& bytes);
  WireWriter& Text(const char* text);  // zero-terminated

  size_t Size() const { return bytes_.size(); }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// Encoded size of a message.
inline size_t WireSize(const WireMessage& message) { return kWireHeaderSize + message.data.size(); }

}  // namespace tarvik::vcisim
