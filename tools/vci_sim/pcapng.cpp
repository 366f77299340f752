// pcapng blocks and SocketCAN frames (see pcapng.h).
#include "tools/vci_sim/pcapng.h"

#include <algorithm>

namespace tarvik::vcisim::pcapng {
namespace {

// The value reads the same from either end (0A 0D 0D 0A), so a reader can recognise this block
// before it knows the byte order of the section.
constexpr uint32_t kSectionHeaderType = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescriptionType = 0x00000001;
constexpr uint32_t kEnhancedPacketType = 0x00000006;
// Stored through Le32 this comes out as 4D 3C 2B 1A, which tells a reader that the section is
// little-endian. Every later number must therefore be written with the Le helpers.
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;

// Option codes are counted per block type: 2 is the name in an interface block but the flags in a
// packet block.
constexpr uint16_t kOptEndOfOpt = 0;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;
constexpr uint16_t kIfSpeed = 8;
constexpr uint16_t kEpbFlags = 2;

constexpr uint32_t kCanExtendedFlag = 0x80000000;

void Le16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Le32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Le64(Bytes& out, uint64_t value) {
  Le32(out, static_cast<uint32_t>(value));
  Le32(out, static_cast<uint32_t>(value >> 32));
}

// Counts from the start of the buffer, so a body must begin on a 32-bit boundary of its block. It
// does, because Block puts exactly 8 bytes before it.
void Pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// One option: code, length, value padded to 32 bits.
void Option(Bytes& out, uint16_t code, const uint8_t* value, size_t length) {
  Le16(out, code);
  // The length leaves out the padding: a 5-byte name is stored with length 5 but fills 4 + 8
  // bytes.
  Le16(out, static_cast<uint16_t>(length));
  out.insert(out.end(), value, value + length);
  Pad(out);
}

void TextOption(Bytes& out, uint16_t code, std::string_view text) {
  if (!text.empty()) Option(out, code, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void EndOfOptions(Bytes& out) {
  Le16(out, kOptEndOfOpt);
  Le16(out, 0);
}

// `body` (padded fields and options) framed as one block of `type`: the
// total length stands before and after it.
Bytes Block(uint32_t type, const Bytes& body) {
  // The 12 bytes are the type and the two copies of the total. A section header without options
  // has a 16-byte body and a total of 28.
  const uint32_t total = static_cast<uint32_t>(body.size() + 12);
  Bytes out;
  out.reserve(total);
  Le32(out, type);
  Le32(out, total);
  out.insert(out.end(), body.begin(), body.end());
  Le32(out, total);
  return out;
}

}  // namespace

Bytes SectionHeader(std::string_view application) {
  Bytes body;
  Le32(body, kByteOrderMagic);
  Le16(body, 1);
  Le16(body, 0);
  Le64(body, ~uint64_t{0});  // section length not given
  if (!application.empty()) {
    TextOption(body, kShbUserAppl, application);
    EndOfOptions(body);
  }
  return Block(kSectionHeaderType, body);
}

Bytes InterfaceDescription(uint16_t link_type, std::string_view name, std::string_view description,
                           uint64_t bits_per_second) {
  Bytes body;
  Le16(body, link_type);
  Le16(body, 0);
  Le32(body, 0);  // no snapshot limit
  TextOption(body, kIfName, name);
  TextOption(body, kIfDescription, description);
  if (bits_per_second != 0) {
    Bytes speed;
    Le64(speed, bits_per_second);
    Option(body, kIfSpeed, speed.data(), speed.size());
  }
  // The fixed fields take 8 bytes, so a longer body means at least one option was written and the
  // list needs its end mark.
  if (body.size() > 8) EndOfOptions(body);
  return Block(kInterfaceDescriptionType, body);
}

Bytes EnhancedPacket(uint32_t interface_id, uint64_t micros, const Bytes& packet, Direction direction) {
  Bytes body;
  body.reserve(20 + packet.size() + 16);
  Le32(body, interface_id);
  // The high half of the time goes first although each half is little-endian, so Le64 would put
  // the halves in the wrong order.
  Le32(body, static_cast<uint32_t>(micros >> 32));
  Le32(body, static_cast<uint32_t>(micros));
  // Captured and original length are equal because packets are not cut. Neither counts the
  // padding: an 11-byte packet says 11 and fills 12.
  Le32(body, static_cast<uint32_t>(packet.size()));
  Le32(body, static_cast<uint32_t>(packet.size()));
  body.insert(body.end(), packet.begin(), packet.end());
  Pad(body);
  if (direction != Direction::kUnknown) {
    Bytes flags;
    Le32(flags, static_cast<uint32_t>(direction));
    Option(body, kEpbFlags, flags.data(), flags.size());
    EndOfOptions(body);
  }
  return Block(kEnhancedPacketType, body);
}

Bytes SocketCanFrame(const BusFrame& frame) {
  // The mask keeps stray high bits of the identifier out of the flag bits. Extended 0x18DB33F1
  // becomes 0x98DB33F1, sent as 98 DB 33 F1.
  const uint32_t id = frame.extended ? (frame.id & 0x1FFFFFFF) | kCanExtendedFlag : frame.id & 0x7FF;
  // Sized once and filled in place: GCC 12 misreads a vector grown from an
  // initializer list as written past its end (-Warray-bounds).
  Bytes out(8 + frame.data.size());
  out[0] = static_cast<uint8_t>(id >> 24);
  out[1] = static_cast<uint8_t>(id >> 16);
  out[2] = static_cast<uint8_t>(id >> 8);
  out[3] = static_cast<uint8_t>(id);
  out[4] = static_cast<uint8_t>(frame.data.size());
  std::copy(frame.data.begin(), frame.data.end(), out.begin() + 8);
  return out;
}

}  // namespace tarvik::vcisim::pcapng
