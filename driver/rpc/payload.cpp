/*
 * Encodes requests and decodes answers as big-endian fields. On the writing side each Put method
 * validates its input and checks the room for its whole encoding before the first byte goes out,
 * then uses the unchecked Append helpers. On the reading side a single offset advances only after
 * a length check succeeds, and both message methods share PeekMessageSize for that check.
 */
#include "driver/rpc/payload.h"

#include <cstring>

namespace tarvik {
namespace {

uint32_t LoadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

void PayloadWriter::Append(const uint8_t* bytes, size_t n) {
  // An empty array may come with a null pointer, which memcpy must not be given even for zero
  // bytes. Room is not checked here; callers ask Fits first.
  if (n != 0) std::memcpy(buffer_ + length_, bytes, n);
  length_ += n;
}

void PayloadWriter::AppendU32(PT_ULONG value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  Append(bytes, sizeof bytes);
}

Status PayloadWriter::PutByte(uint8_t value) {
  if (!Fits(1)) return ERR_EXCEEDED_LIMIT;
  Append(&value, 1);
  return STATUS_NOERROR;
}

Status PayloadWriter::PutU32(PT_ULONG value) {
  if (!Fits(4)) return ERR_EXCEEDED_LIMIT;
  AppendU32(value);
  return STATUS_NOERROR;
}

Status PayloadWriter::PutMessage(const PASSTHRU_MSG& message) {
  // Tested before the size is summed, which bounds both the addition and the later read of Data;
  // the largest message takes 24 + 4128 = 4152 bytes.
  if (message.DataSize > PASSTHRU_MSG_DATA_SIZE) return ERR_INVALID_MSG;
  if (!Fits(kMessageHeaderSize + message.DataSize)) return ERR_EXCEEDED_LIMIT;
  AppendU32(message.ProtocolID);
  AppendU32(message.RxStatus);
  AppendU32(message.TxFlags);
  AppendU32(message.Timestamp);
  AppendU32(message.DataSize);
  AppendU32(message.ExtraDataIndex);
  Append(message.Data, message.DataSize);
  return STATUS_NOERROR;
}

Status PayloadWriter::PutByteArray(const SBYTE_ARRAY& array) {
  if (array.NumOfBytes != 0 && array.BytePtr == nullptr) return ERR_NULL_PARAMETER;
  // The first test keeps the sum from wrapping: in 32 bits, 4 + 0xFFFFFFFE would be 2 and appear
  // to fit.
  if (array.NumOfBytes > limit_ || !Fits(4 + array.NumOfBytes)) return ERR_EXCEEDED_LIMIT;
  AppendU32(array.NumOfBytes);
  Append(array.BytePtr, array.NumOfBytes);
  return STATUS_NOERROR;
}

Status PayloadWriter::PutConfigList(const SCONFIG_LIST& list) {
  if (list.NumOfParams != 0 && list.ConfigPtr == nullptr) return ERR_NULL_PARAMETER;
  // Dividing the limit avoids the same wrap in the product. With a limit of 32767, up to 4095
  // entries pass, taking 4 + 8 * 4095 = 32764 bytes.
  if (list.NumOfParams > limit_ / 8 || !Fits(4 + 8 * list.NumOfParams)) return ERR_EXCEEDED_LIMIT;
  AppendU32(list.NumOfParams);
  for (PT_ULONG i = 0; i < list.NumOfParams; ++i) {
    AppendU32(list.ConfigPtr[i].Parameter);
    AppendU32(list.ConfigPtr[i].Value);
  }
  return STATUS_NOERROR;
}

bool PayloadReader::GetU32(uint32_t& value) {
  if (Remaining() < 4) return false;
  value = LoadU32(data_ + offset_);
  offset_ += 4;
  return true;
}

bool PayloadReader::GetBytes(uint8_t* out, size_t n) {
  if (Remaining() < n) return false;
  if (n != 0) std::memcpy(out, data_ + offset_, n);
  offset_ += n;
  return true;
}

bool PayloadReader::Skip(size_t n) {
  if (Remaining() < n) return false;
  offset_ += n;
  return true;
}

bool PayloadReader::PeekMessageSize(size_t& size) const {
  if (Remaining() < kMessageHeaderSize) return false;
  // DataSize is the fifth header field, hence offset 16.
  const uint32_t data_size = LoadU32(data_ + offset_ + 16);
  // The subtraction cannot go below zero, because the header was already found to be present.
  if (data_size > PASSTHRU_MSG_DATA_SIZE || Remaining() - kMessageHeaderSize < data_size) return false;
  size = kMessageHeaderSize + data_size;
  return true;
}

bool PayloadReader::GetMessage(PASSTHRU_MSG& message) {
  size_t size = 0;
  if (!PeekMessageSize(size)) return false;
  const uint8_t* p = data_ + offset_;
  message.ProtocolID = LoadU32(p);
  message.RxStatus = LoadU32(p + 4);
  message.TxFlags = LoadU32(p + 8);
  message.Timestamp = LoadU32(p + 12);
  message.DataSize = LoadU32(p + 16);
  message.ExtraDataIndex = LoadU32(p + 20);
  std::memcpy(message.Data, p + kMessageHeaderSize, size - kMessageHeaderSize);
  offset_ += size;
  return true;
}

bool PayloadReader::SkipMessage() {
  size_t size = 0;
  if (!PeekMessageSize(size)) return false;
  offset_ += size;
  return true;
}

}  // namespace tarvik
