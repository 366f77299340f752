// The ECU's OBD-II services as request → answer tables for both layouts,
// values that move with time, and the trouble-code text form.
#include "tools/vci_sim/obd_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik::vcisim {
namespace {

// Checks ObdAnswer, which gets the settings, request, layout and time and returns the answer
// messages, so the ECU's state lives in the EcuSettings the caller holds. Most tables go through
// RunCases at time 0, where an empty list stands for silence. Clearing codes changes the settings
// passed in, so that test keeps one object through its requests and depends on their order. The
// live-value test varies the time instead.
const std::string kVin = "1HGCM82633A004352";

Bytes Text(const std::string& prefix, const std::string& text) {
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// The three code lists differ, so an answer read from the wrong list shows up. 0x0301 must stay
// first among the stored codes, as the freeze frame cases expect it as the code that froze the
// frame.
EcuSettings Engine() {
  EcuSettings ecu = DefaultEngine();
  ecu.vin = kVin;
  ecu.trouble_codes = {0x0301, 0x5234};
  ecu.pending_codes = {0x0171};
  ecu.permanent_codes = {0x0420};
  return ecu;
}

struct ServiceCase {
  const char* name;
  Bytes request;
  ObdLayout layout;
  std::vector<Bytes> answers;
};

void RunCases(const std::vector<ServiceCase>& cases, const EcuSettings& settings) {
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // ObdAnswer can change the settings, as service 0x04 does, so each case works on a copy and
    // can't affect the next.
    EcuSettings ecu = settings;
    EXPECT_EQ(ObdAnswer(ecu, c.request, c.layout, 0), c.answers);
  }
}

TEST(ObdServicesTest, ParsesTroubleCodes) {
  struct CodeCase {
    const char* text;
    std::optional<uint16_t> code;
  };
  const CodeCase cases[] = {
      {"P0301", 0x0301}, {"p0420", 0x0420}, {"C1234", 0x5234}, {"B0ABC", 0x8ABC}, {"U3FFF", 0xFFFF},
      {"P4000", std::nullopt}, {"X0301", std::nullopt}, {"P030", std::nullopt}, {"P03011", std::nullopt},
      {"P03G1", std::nullopt},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTroubleCode(c.text), c.code);
  }
  for (const char* text : {"P0301", "C1234", "B0ABC", "U3FFF"}) EXPECT_EQ(TroubleCodeText(*ParseTroubleCode(text)), text);
}

TEST(ObdServicesTest, Mode01SupportedPidsAndValues) {
  // In a bitmap the highest bit of the first byte is the lowest PID: 0x98 is 1001 1000, so 01, 04
  // and 05. The last bit announces the next bitmap; it is set in 0x13 and clear in the third
  // answer, so 0x60 gets silence. Module voltage is in millivolts: 0x3778 = 14200.
  RunCases(
      {
          // 01 04 05 0B 0C 0D 0F 10 11 1C 1F and 20 next; 21 2F 31 33 and 40; 42 46 51.
          {"PIDs 01-20", {0x01, 0x00}, ObdLayout::kCan, {{0x41, 0x00, 0x98, 0x3B, 0x80, 0x13}}},
          {"PIDs 21-40", {0x01, 0x20}, ObdLayout::kCan, {{0x41, 0x20, 0x80, 0x02, 0xA0, 0x01}}},
          {"PIDs 41-60", {0x01, 0x40}, ObdLayout::kCan, {{0x41, 0x40, 0x44, 0x00, 0x80, 0x00}}},
          {"no PIDs past 0x60", {0x01, 0x60}, ObdLayout::kCan, {}},
          {"monitor status: MIL on, two codes", {0x01, 0x01}, ObdLayout::kCan, {{0x41, 0x01, 0x82, 0x07, 0x00, 0x00}}},
          {"two PIDs in one CAN request, one unknown", {0x01, 0x0D, 0x03, 0x05}, ObdLayout::kCan,
           {{0x41, 0x0D, 0x00, 0x05, 0x3C}}},
          {"three bitmaps in one request", {0x01, 0x00, 0x20, 0x40}, ObdLayout::kCan,
           {{0x41, 0x00, 0x98, 0x3B, 0x80, 0x13, 0x20, 0x80, 0x02, 0xA0, 0x01, 0x40, 0x44, 0x00, 0x80, 0x00}}},
          {"the K-line asks one PID at a time", {0x01, 0x0D, 0x05}, ObdLayout::kKLine, {{0x41, 0x0D, 0x00}}},
          {"only unknown PIDs: silence", {0x01, 0x03}, ObdLayout::kCan, {}},
          {"module voltage", {0x01, 0x42}, ObdLayout::kCan, {{0x41, 0x42, 0x37, 0x78}}},
          {"fuel type and barometric pressure", {0x01, 0x51, 0x33}, ObdLayout::kCan, {{0x41, 0x51, 0x01, 0x33, 101}}},
          {"distance with the lamp on", {0x01, 0x21}, ObdLayout::kCan, {{0x41, 0x21, 0x00, 42}}},
      },
      Engine());
}

TEST(ObdServicesTest, AnEcuServesOnlyItsOwnPids) {
  EcuSettings gearbox = DefaultTransmission();
  // Bitmap and answers must agree: the last bit of the first bitmap is clear, and 0x20 gets
  // silence. In service 09, 0x14 0x40 stands for 04, 06 and 0A; 02 is absent, and the VIN request
  // goes unanswered.
  RunCases(
      {
          {"bitmap of 01 and 0D", {0x01, 0x00}, ObdLayout::kCan, {{0x41, 0x00, 0x80, 0x08, 0x00, 0x00}}},
          {"no second range", {0x01, 0x20}, ObdLayout::kCan, {}},
          {"engine speed is not its", {0x01, 0x0C}, ObdLayout::kCan, {}},
          {"no VIN, but its name", {0x09, 0x00}, ObdLayout::kCan, {{0x49, 0x00, 0x14, 0x40, 0x00, 0x00}}},
          {"VIN: silence", {0x09, 0x02}, ObdLayout::kCan, {}},
      },
      gearbox);
}

TEST(ObdServicesTest, Mode02FreezeFrame) {
  // Requests and answers carry a frame number after each PID. RunCases asks at time 0, where the
  // live speed would be 0, so the expected numbers must be those of 7 s: 4 * 7 = 28, and (800 +
  // 220 * 7) * 4 = 9360 = 0x2490.
  RunCases(
      {
          {"supported PIDs of frame 0", {0x02, 0x00, 0x00}, ObdLayout::kCan, {{0x42, 0x00, 0x00, 0x58, 0x3B, 0x80, 0x03}}},
          {"the code that froze it", {0x02, 0x02, 0x00}, ObdLayout::kCan, {{0x42, 0x02, 0x00, 0x03, 0x01}}},
          {"speed and engine speed frozen at 7 s", {0x02, 0x0D, 0x00, 0x0C, 0x00}, ObdLayout::kCan,
           {{0x42, 0x0D, 0x00, 28, 0x0C, 0x00, 0x24, 0x90}}},
          {"frame 1 does not exist", {0x02, 0x0D, 0x01}, ObdLayout::kCan, {}},
          {"the K-line asks one pair", {0x02, 0x02, 0x00, 0x0D, 0x00}, ObdLayout::kKLine, {{0x42, 0x02, 0x00, 0x03, 0x01}}},
      },
      Engine());
  EcuSettings clean = Engine();
  // Pending and permanent codes stay in place, so the silence shows that they don't bring a freeze
  // frame.
  clean.trouble_codes.clear();
  RunCases({{"no stored code, no freeze frame", {0x02, 0x02, 0x00}, ObdLayout::kCan, {}}}, clean);
}

TEST(ObdServicesTest, TroubleCodeModes) {
  RunCases(
      {
          {"stored codes on CAN", {0x03}, ObdLayout::kCan, {{0x43, 0x02, 0x03, 0x01, 0x52, 0x34}}},
          {"stored codes on the K-line, padded to three", {0x03}, ObdLayout::kKLine,
           {{0x43, 0x03, 0x01, 0x52, 0x34, 0x00, 0x00}}},
          {"pending codes", {0x07}, ObdLayout::kCan, {{0x47, 0x01, 0x01, 0x71}}},
          {"permanent codes", {0x0A}, ObdLayout::kCan, {{0x4A, 0x01, 0x04, 0x20}}},
          {"permanent codes on the K-line", {0x0A}, ObdLayout::kKLine, {{0x4A, 0x04, 0x20, 0, 0, 0, 0}}},
      },
      Engine());
  EcuSettings many = Engine();
  many.trouble_codes = {0x0101, 0x0102, 0x0103, 0x0104};
  // A K-line message has room for three codes and no count, so the fourth goes into a second
  // message filled with zeros.
  RunCases({{"four codes on the K-line: two messages", {0x03}, ObdLayout::kKLine,
             {{0x43, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03}, {0x43, 0x01, 0x04, 0, 0, 0, 0}}}},
           many);
}

TEST(ObdServicesTest, ClearingLeavesOnlyPermanentCodes) {
  EcuSettings ecu = Engine();
  EXPECT_EQ(ObdAnswer(ecu, {0x04}, ObdLayout::kCan, 0), (std::vector<Bytes>{{0x44}}));
  EXPECT_EQ(ObdAnswer(ecu, {0x03}, ObdLayout::kCan, 0), (std::vector<Bytes>{{0x43, 0x00}}));
  EXPECT_EQ(ObdAnswer(ecu, {0x07}, ObdLayout::kCan, 0), (std::vector<Bytes>{{0x47, 0x00}}));
  EXPECT_EQ(ObdAnswer(ecu, {0x0A}, ObdLayout::kCan, 0), (std::vector<Bytes>{{0x4A, 0x01, 0x04, 0x20}}));
  EXPECT_EQ(ObdAnswer(ecu, {0x03}, ObdLayout::kKLine, 0), (std::vector<Bytes>{{0x43, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(ObdAnswer(ecu, {0x01, 0x01}, ObdLayout::kCan, 0),
            (std::vector<Bytes>{{0x41, 0x01, 0x00, 0x07, 0x00, 0x00}}));
  // The freeze frame goes with the stored codes, so its request now meets silence and not a zero
  // code.
  EXPECT_EQ(ObdAnswer(ecu, {0x02, 0x02, 0x00}, ObdLayout::kCan, 0), std::vector<Bytes>{});
}

TEST(ObdServicesTest, Mode09VehicleInformation) {
  Bytes counters{0x49, 0x08, 0x10};
  for (uint16_t n = 0; n < 16; ++n) {
    // The first two counters are 412 and 512, the other fourteen 180 + 7n, so n = 2 gives 194.
    // Each goes out as two bytes, high byte first.
    const uint16_t value = static_cast<uint16_t>(n < 2 ? 412 + n * 100 : 180 + n * 7);
    counters.insert(counters.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  }
  // The K-line has a message count PID before each data PID, so its bitmap 0xFF 0xC0 covers 01 to
  // 0A, where CAN has only the even ones. The counts are length / 4: 16 / 4 = 4 for the
  // calibration ID, 20 / 4 = 5 for the name. The padded strings state their length, since a plain
  // literal would end at its first zero.
  RunCases(
      {
          {"CAN: PIDs 02 04 06 08 0A", {0x09, 0x00}, ObdLayout::kCan, {{0x49, 0x00, 0x55, 0x40, 0x00, 0x00}}},
          {"K-line: the counts too", {0x09, 0x00}, ObdLayout::kKLine, {{0x49, 0x00, 0xFF, 0xC0, 0x00, 0x00}}},
          {"VIN on CAN as one message", {0x09, 0x02}, ObdLayout::kCan, {Text("\x49\x02\x01", kVin)}},
          {"VIN on the K-line as five", {0x09, 0x02}, ObdLayout::kKLine,
           {{0x49, 0x02, 0x01, 0x00, 0x00, 0x00, '1'},
            Text("\x49\x02\x02", "HGCM"),
            Text("\x49\x02\x03", "8263"),
            Text("\x49\x02\x04", "3A00"),
            Text("\x49\x02\x05", "4352")}},
          {"VIN message count on the K-line", {0x09, 0x01}, ObdLayout::kKLine, {{0x49, 0x01, 0x05}}},
          {"no message counts on CAN", {0x09, 0x01}, ObdLayout::kCan, {}},
          {"calibration ID padded to 16", {0x09, 0x04}, ObdLayout::kCan,
           {Text("\x49\x04\x01", std::string("TVE0412A1700\0\0\0\0", 16))}},
          {"calibration ID on the K-line: four messages", {0x09, 0x03}, ObdLayout::kKLine, {{0x49, 0x03, 0x04}}},
          {"CVN", {0x09, 0x06}, ObdLayout::kCan, {{0x49, 0x06, 0x01, 0x1A, 0x2B, 0x3C, 0x4D}}},
          {"CVN on the K-line", {0x09, 0x06}, ObdLayout::kKLine, {{0x49, 0x06, 0x01, 0x1A, 0x2B, 0x3C, 0x4D}}},
          {"performance counters", {0x09, 0x08}, ObdLayout::kCan, {counters}},
          {"ECU name", {0x09, 0x0A}, ObdLayout::kCan, {Text("\x49\x0A\x01", std::string("ECM-EngineControl\0\0\0", 20))}},
          {"ECU name count on the K-line", {0x09, 0x09}, ObdLayout::kKLine, {{0x49, 0x09, 0x05}}},
          {"unknown PID", {0x09, 0x0B}, ObdLayout::kCan, {}},
      },
      Engine());
}

TEST(ObdServicesTest, LiveValuesMoveWithTime) {
  EcuSettings ecu = DefaultEngine();
  const auto value = [&](uint8_t pid, uint64_t seconds) {
    const Bytes answer = ObdAnswer(ecu, {0x01, pid}, ObdLayout::kCan, seconds * 1000000).at(0);
    // Returned unscaled, since run time 0x1F is two bytes as well but in whole seconds; the engine
    // speed checks divide by 4 themselves.
    return answer.size() == 4 ? (answer[2] << 8 | answer[3]) : answer[2];
  };
  EXPECT_EQ(value(0x0C, 0) / 4, 800);
  EXPECT_EQ(value(0x0C, 5) / 4, 1900);
  EXPECT_EQ(value(0x0C, 10) / 4, 3000);
  EXPECT_EQ(value(0x0D, 0), 0);
  EXPECT_EQ(value(0x0D, 30), 120);
  EXPECT_EQ(value(0x05, 0), 20 + 40);
  EXPECT_EQ(value(0x05, 40), 40 + 40);
  EXPECT_EQ(value(0x05, 3600), 90 + 40);
  EXPECT_EQ(value(0x1F, 0), 0);
  EXPECT_EQ(value(0x1F, 75), 75);
  // Compared only by direction, so the rate at which the tank empties may change without touching
  // this test.
  EXPECT_LT(value(0x2F, 6000), value(0x2F, 0)) << "the tank empties";
}

}  // namespace
}  // namespace tarvik::vcisim
