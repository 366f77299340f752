// Request and answer payloads: big-endian 32-bit fields and the wire forms of
// PASSTHRU_MSG, SBYTE_ARRAY and SCONFIG_LIST. The writer never passes its
// limit and the reader never reads past the answer; each reports why it
// stopped as a J2534 status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/api/j2534.h"

namespace tarvik {

// A J2534 status as the exports return it.
using Status = PT_LONG;

// Encoded size of a message header: six 32-bit fields.
constexpr size_t kMessageHeaderSize = 24;

class PayloadWriter {
 public:
  // Writes into `buffer`, never past `limit` bytes.
  PayloadWriter(uint8_t* buffer, size_t limit) : buffer_(buffer), limit_(limit) {}

  // Each returns STATUS_NOERROR, or ERR_EXCEEDED_LIMIT when the payload would
  // pass the limit (nothing is then written).
  Status PutByte(uint8_t value);
  Status PutU32(PT_ULONG value);  // the low 32 bits, big-endian

  // Also ERR_INVALID_MSG when DataSize passes the 4128-byte data area.
  Status PutMessage(const PASSTHRU_MSG& message);
  // Also ERR_NULL_PARAMETER when the structure lists elements behind a NULL pointer.
  Status PutByteArray(const SBYTE_ARRAY& array);
  Status PutConfigList(const SCONFIG_LIST& list);

  size_t Length() const { return length_; }
  const uint8_t* Data() const { return buffer_; }

 private:
  bool Fits(size_t n) const { return n <= limit_ - length_; }
  void Append(const uint8_t* bytes, size_t n);
  void AppendU32(PT_ULONG value);

  uint8_t* buffer_;
  size_t limit_;
  size_t length_ = 0;
};

class PayloadReader {
 public:
  PayloadReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  // Each returns false, and moves nothing, when the answer ends too early.
  bool GetU32(uint32_t& value);
  bool GetBytes(uint8_t* out, size_t n);
  bool Skip(size_t n);

  // Fills the six header fields and DataSize data bytes of `message`; the
  // rest of its data area is left as it was. False, writing nothing, when
  // the header or data run past the answer or DataSize passes 4128.
  bool GetMessage(PASSTHRU_MSG& message);
  // Steps over one encoded message under the same rules, writing nothing.
  bool SkipMessage();

  size_t Remaining() const { return length_ - offset_; }
  const uint8_t* Here() const { return data_ + offset_; }

 private:
  bool PeekMessageSize(size_t& size) const;

  const uint8_t* data_;
  size_t length_;
  size_t offset_ = 0;
};

}  // namespace tarvik
