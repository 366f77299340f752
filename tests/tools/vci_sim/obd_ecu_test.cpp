// The ECU's OBD-II services as request → answer tables for both layouts,
// values that move with time, and the trouble-code text form.
#include "tools/vci_sim/obd_ecu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik::vcisim {
namespace {

// Asks a simulated ECU for OBD answers and compares whole messages, with the bus layout and the
// time in microseconds passed to each call. Table cases build a fresh ECU each, while the clearing
// test keeps one, since it checks what an earlier request left behind. Live values follow the time
// passed in, so no clock has to run. Vin appends text to raw answer bytes to build the expected
// VIN messages.
Bytes Vin(const std::string& prefix, const std::string& vin) {
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), vin.begin(), vin.end());
  return out;
}

TEST(ObdEcuTest, ParsesTroubleCodes) {
  struct CodeCase {
    const char* text;
    std::optional<uint16_t> code;
  };
  // The letter fills the top two bits, with P, C, B, U as 0 to 3, and the first digit the next
  // two: C1234 is 0x4000 + 0x1234 = 0x5234. A first digit above 3 doesn't fit, so P4000 is
  // refused.
  const CodeCase cases[] = {
      {"P0301", 0x0301}, {"p0420", 0x0420}, {"C1234", 0x5234}, {"B0ABC", 0x8ABC}, {"U3FFF", 0xFFFF},
      {"P4000", std::nullopt}, {"X0301", std::nullopt}, {"P030", std::nullopt}, {"P03011", std::nullopt},
      {"P03G1", std::nullopt},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTroubleCode(c.text), c.code);
  }
}

TEST(ObdEcuTest, AnswersEachServiceInTheLayoutOfItsBus) {
  const std::string vin = "1HGCM82633A004352";
  struct ServiceCase {
    const char* name;
    Bytes request;
    bool functional;
    ObdLayout layout;
    std::vector<Bytes> answers;
  };
  // CAN puts a count before the codes; the K-line leaves it out and fills up to three codes with
  // zeros. There the 17 VIN characters go as 1 + 4 * 4, with three zeros ahead of the first.
  const std::vector<ServiceCase> cases = {
      {"supported PIDs", {0x01, 0x00}, true, ObdLayout::kCan, {{0x41, 0x00, 0x88, 0x18, 0x00, 0x00}}},
      {"monitor status: MIL on, two codes", {0x01, 0x01}, true, ObdLayout::kCan, {{0x41, 0x01, 0x82, 0x07, 0x00, 0x00}}},
      {"two PIDs in one CAN request, one unknown", {0x01, 0x0D, 0x42, 0x05}, true, ObdLayout::kCan,
       {{0x41, 0x0D, 0x00, 0x05, 0x3C}}},
      {"the K-line asks one PID at a time", {0x01, 0x0D, 0x05}, true, ObdLayout::kKLine, {{0x41, 0x0D, 0x00}}},
      {"only unknown PIDs: silence", {0x01, 0x42}, true, ObdLayout::kCan, {}},
      {"stored codes on CAN", {0x03}, true, ObdLayout::kCan, {{0x43, 0x02, 0x03, 0x01, 0x52, 0x34}}},
      {"stored codes on the K-line, padded to three", {0x03}, true, ObdLayout::kKLine,
       {{0x43, 0x03, 0x01, 0x52, 0x34, 0x00, 0x00}}},
      {"VIN PIDs supported", {0x09, 0x00}, true, ObdLayout::kCan, {{0x49, 0x00, 0x40, 0x00, 0x00, 0x00}}},
      {"VIN on CAN as one message", {0x09, 0x02}, false, ObdLayout::kCan, {Vin("\x49\x02\x01", vin)}},
      {"VIN on the K-line as five", {0x09, 0x02}, true, ObdLayout::kKLine,
       {{0x49, 0x02, 0x01, 0x00, 0x00, 0x00, '1'},
        Vin("\x49\x02\x02", "HGCM"),
        Vin("\x49\x02\x03", "8263"),
        Vin("\x49\x02\x04", "3A00"),
        Vin("\x49\x02\x05", "4352")}},
      {"unknown service, physical", {0x22, 0xF1, 0x90}, false, ObdLayout::kCan, {{0x7F, 0x22, 0x11}}},
      {"unknown service, functional", {0x22, 0xF1, 0x90}, true, ObdLayout::kCan, {}},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ObdEcu ecu(EcuSettings{vin, {0x0301, 0x5234}});
    EXPECT_EQ(ecu.Answer(c.request, c.functional, c.layout, 0), c.answers);
  }
}

TEST(ObdEcuTest, ClearingCodesEmptiesTheListAndTurnsTheLampOff) {
  ObdEcu ecu(EcuSettings{"WTV1SIMULATED0001", {0x0301}});
  EXPECT_EQ(ecu.Answer({0x04}, true, ObdLayout::kCan, 0), (std::vector<Bytes>{{0x44}}));
  EXPECT_EQ(ecu.Answer({0x03}, true, ObdLayout::kCan, 0), (std::vector<Bytes>{{0x43, 0x00}}));
  EXPECT_EQ(ecu.Answer({0x03}, true, ObdLayout::kKLine, 0),
            (std::vector<Bytes>{{0x43, 0, 0, 0, 0, 0, 0}}));
  // The 0x80 lamp bit and the count share one byte, so the 0x82 seen with two stored codes becomes
  // 0x00 here.
  EXPECT_EQ(ecu.Answer({0x01, 0x01}, true, ObdLayout::kCan, 0), (std::vector<Bytes>{{0x41, 0x01, 0x00, 0x07, 0x00, 0x00}}));
}

TEST(ObdEcuTest, LiveValuesMoveWithTime) {
  ObdEcu ecu({});
  const auto value = [&](uint8_t pid, uint64_t seconds) {
    const Bytes answer = ecu.Answer({0x01, pid}, true, ObdLayout::kCan, seconds * 1000000).at(0);
    // Four bytes mean a two-byte value, here engine speed in quarter turns per minute: 800 is sent
    // as 3200. The other values asked for are one byte.
    return answer.size() == 4 ? (answer[2] << 8 | answer[3]) / 4 : answer[2];
  };
  EXPECT_EQ(value(0x0C, 0), 800);
  EXPECT_EQ(value(0x0C, 5), 1900);
  EXPECT_EQ(value(0x0C, 10), 3000);
  EXPECT_EQ(value(0x0D, 0), 0);
  EXPECT_EQ(value(0x0D, 30), 120);
  EXPECT_EQ(value(0x05, 0), 20 + 40);
  EXPECT_EQ(value(0x05, 40), 40 + 40);
  // Temperatures are sent with 40 added. The value rises 20 degrees in the first 40 s, but after
  // an hour it stands at 90.
  EXPECT_EQ(value(0x05, 3600), 90 + 40);
}

}  // namespace
}  // namespace tarvik::vcisim
