// The pcapng blocks and SocketCAN frames of the bus capture against byte
// strings written out by hand from the format's layout: block lengths at
// both ends, 32-bit padding of values, option codes and the end of options.
#include "tools/vci_sim/pcapng.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarvik::vcisim::pcapng {
namespace {

std::string Hex(const Bytes& bytes) {
  std::string text;
  char two[4];
  for (const uint8_t byte : bytes) {
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(byte));
    text += (text.empty() ? "" : " ") + std::string(two);
  }
  return text;
}

struct BlockCase {
  const char* name;
  Bytes block;
  const char* expected;
};

TEST(PcapngTest, BlocksAreLaidOutAsTheFormatSays) {
  const std::vector<BlockCase> cases = {
      {"section header naming its application", SectionHeader("vci_sim"),
       "0A 0D 0D 0A 2C 00 00 00 "  // type, total length 44
       "4D 3C 2B 1A 01 00 00 00 FF FF FF FF FF FF FF FF "  // magic, version 1.0, length unknown
       "04 00 07 00 76 63 69 5F 73 69 6D 00 "  // shb_userappl "vci_sim", one byte of padding
       "00 00 00 00 2C 00 00 00"},  // end of options, total length again
      {"section header without options", SectionHeader(""),
       "0A 0D 0D 0A 1C 00 00 00 4D 3C 2B 1A 01 00 00 00 FF FF FF FF FF FF FF FF 1C 00 00 00"},
      {"interface with name, description and speed",
       InterfaceDescription(kLinkTypeCanSocketCan, "can0", "CAN", 500000),
       "01 00 00 00 34 00 00 00 "
       "E3 00 00 00 00 00 00 00 "  // link type 227, reserved, no snapshot limit
       "02 00 04 00 63 61 6E 30 "  // if_name "can0", no padding
       "03 00 03 00 43 41 4E 00 "  // if_description "CAN", padded
       "08 00 08 00 20 A1 07 00 00 00 00 00 "  // if_speed 500000
       "00 00 00 00 34 00 00 00"},
      {"interface without options", InterfaceDescription(kLinkTypeCanSocketCan, "", "", 0),
       "01 00 00 00 14 00 00 00 E3 00 00 00 00 00 00 00 14 00 00 00"},
      {"packet with padding and a direction", EnhancedPacket(1, 0x100000002, {1, 2, 3, 4, 5}, Direction::kOutbound),
       "06 00 00 00 34 00 00 00 "
       "01 00 00 00 01 00 00 00 02 00 00 00 "  // interface 1, timestamp high and low
       "05 00 00 00 05 00 00 00 "  // captured and original length
       "01 02 03 04 05 00 00 00 "  // the packet padded to 32 bits
       "02 00 04 00 02 00 00 00 "  // epb_flags: outbound
       "00 00 00 00 34 00 00 00"},
      {"empty packet of unknown direction", EnhancedPacket(0, 7, {}, Direction::kUnknown),
       "06 00 00 00 20 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00 20 00 00 00"},
      {"inbound packet", EnhancedPacket(0, 0, {9, 8, 7, 6}, Direction::kInbound),
       "06 00 00 00 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 04 00 00 00 09 08 07 06 "
       "02 00 04 00 01 00 00 00 00 00 00 00 30 00 00 00"},
      {"11-bit CAN frame", SocketCanFrame(BusFrame{0x7E8, false, {0x10, 0x14, 0x49, 0x02, 0x01, 0x57, 0x54, 0x56}}),
       "00 00 07 E8 08 00 00 00 10 14 49 02 01 57 54 56"},
      {"29-bit CAN frame", SocketCanFrame(BusFrame{0x18DAF110, true, {0x02, 0x01, 0x00}}),
       "98 DA F1 10 03 00 00 00 02 01 00"},
      {"CAN frame without data", SocketCanFrame(BusFrame{0x123, false, {}}), "00 00 01 23 00 00 00 00"},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.block), c.expected);
  }
}

}  // namespace
}  // namespace tarvik::vcisim::pcapng
