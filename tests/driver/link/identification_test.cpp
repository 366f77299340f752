// Parsing of the identification answer and classification of the board by
// its part number, from the answer's bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/link/vci_identify.h"

namespace tarvik::testing {
namespace {

// Fills the record with 0x5A before parsing, so a field the parser fails to write shows up as junk
// instead of passing as an empty text. The expected empty strings in the tests below depend on
// this.
VciIdentity Parse(const std::string& answer) {
  VciIdentity record;
  std::memset(&record, 0x5A, sizeof record);
  ParseIdentification(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), record);
  return record;
}

struct BoardCase {
  const char* name;
  std::string part;
  std::string address;
  std::string want_part;
  std::string want_address;
  std::string want_version;
  uint16_t type;
};

// The part number decides the type code and whether the address is kept. In
// "00:11:22:33:44:55V101" the address takes 17 characters, the V is dropped and "101" becomes the
// version. An unknown part number is replaced by PN4821-02-0 and still gets its address split.
TEST(IdentificationTest, BoardsAreClassifiedByTheirPartNumber) {
  const BoardCase cases[] = {
      {"plain board drops its address", "PN4821-03-2", "00:11:22:33:44:55", "PN4821-03-2", "", "", 5},
      {"Bluetooth board with module version", "PN4821-02-1", "00:11:22:33:44:55V101", "PN4821-02-1",
       "00:11:22:33:44:55", "101", 6},
      {"Bluetooth board with a long version keeps four characters", "PN4821-02-1", "00:11:22:33:44:55V1.2.3",
       "PN4821-02-1", "00:11:22:33:44:55", "1.2.", 6},
      {"Bluetooth board with the address alone", "PN4821-02-1", "00:11:22:33:44:55", "PN4821-02-1",
       "00:11:22:33:44:55", "", 6},
      {"Bluetooth board without colons is a plain one", "PN4821-02-1", "001122334455", "PN4821-03-1", "", "", 5},
      {"compact board loses its suffix", "PN4830-01-0X", "00:11:22:33:44:55", "PN4830-01-0", "00:11:22:33:44:55", "",
       7},
      {"unknown part number", "XYZ", "00:11:22:33:44:55V2", "PN4821-02-0", "00:11:22:33:44:55", "2", 6},
      {"unknown part number without address", "XYZ", "none", "PN4821-02-0", "", "", 6},
      {"prefixes are case-sensitive", "pn4821-03-2", "", "PN4821-02-0", "", "", 6},
  };
  for (const BoardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is six texts parted by newlines, in the order firmware, serial number, part
    // number, address, Text5, date. The last one has no newline after it, so the end of the bytes
    // must end a text as well.
    const VciIdentity record = Parse("FW1\nSN2\n" + c.part + "\n" + c.address + "\nT5\n2026-01-02");
    EXPECT_EQ(std::string(record.BoardPartNumber), c.want_part);
    EXPECT_EQ(std::string(record.BtAddress), c.want_address);
    EXPECT_EQ(std::string(record.BtModuleVersion), c.want_version);
    EXPECT_EQ(record.BoardTypeCode, c.type);
    EXPECT_EQ(std::string(record.FirmwareVersion), "FW1");
    EXPECT_EQ(std::string(record.Text5), "T5");
    EXPECT_EQ(std::string(record.DateTime), "2026-01-02");
  }
}

// The answer stops within its third text, so the three later ones must be written as empty over
// the 0x5A fill. The part number still has to be classified, although no newline follows it.
TEST(IdentificationTest, MissingTextsStayEmpty) {
  const VciIdentity record = Parse("FW1\nSN2\nPN4821-03-2");
  EXPECT_EQ(std::string(record.SerialNumber), "SN2");
  EXPECT_EQ(std::string(record.DateTime), "");
  EXPECT_EQ(std::string(record.BtAddress), "");
  EXPECT_EQ(std::string(record.Text5), "");
  EXPECT_EQ(record.BoardTypeCode, 5);
}

TEST(IdentificationTest, ATextEndsAfter31CharactersAndTheNextByteIsSkipped) {
  const std::string first = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40 characters
  const VciIdentity record = Parse(first + "\nPN4821-03-2");
  EXPECT_EQ(std::string(record.FirmwareVersion), first.substr(0, 31));
  // The 32nd character went as the separator; text 2 starts with the 33rd.
  EXPECT_EQ(std::string(record.SerialNumber), first.substr(32));
  // Text 2 holds "6789abcd", since the character at index 31, a '5', was dropped. Its newline then
  // ends it as usual, so the part number still lands in the third field.
  EXPECT_EQ(std::string(record.BoardPartNumber), "PN4821-03-2");
  // Two of these texts are shorter than 31 characters, so a zero at index 31 also shows that the
  // end of their fields was cleared of the 0x5A fill.
  for (const char* field : {record.FirmwareVersion, record.SerialNumber, record.BoardPartNumber}) {
    EXPECT_EQ(field[31], '\0');
  }
}

TEST(IdentificationTest, SplitBtAddressChecksTheColons) {
  // The V stands at index 17, right behind the address. The version takes the four characters
  // after it, "9876", and "extra" is dropped. The old content "stale" must be overwritten.
  char address[32] = "AA:BB:CC:DD:EE:FFV9876extra";
  char version[32] = "stale";
  EXPECT_TRUE(SplitBtAddress(address, version));
  EXPECT_STREQ(address, "AA:BB:CC:DD:EE:FF");
  EXPECT_STREQ(version, "9876");

  // Only the last separator, at index 14, is wrong. The version still holds "9876" from the call
  // above, so finding it empty shows that a failed split clears both buffers.
  char bad[32] = "AA:BB:CC:DD:EE-FF";
  EXPECT_FALSE(SplitBtAddress(bad, version));
  EXPECT_STREQ(bad, "");
  EXPECT_STREQ(version, "");
}

}  // namespace
}  // namespace tarvik::testing
