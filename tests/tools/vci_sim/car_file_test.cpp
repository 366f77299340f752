// The car description file: a full description read into the ECUs, the
// defaults of what it leaves out, and the reasons for refusing one.
#include "tools/vci_sim/car_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik::vcisim {
namespace {

// Feeds JSON texts to ParseCarDescription and checks the settings or the error that come back. A
// first test gives every field a value unlike its default, a second leaves fields out, and a third
// goes through texts that must be refused. The parser returns an empty optional on refusal and
// puts the reason, led by the path of the offending element, in the error string.
TEST(CarFileTest, ReadsEveryField) {
  std::string error;
  const std::optional<CarDescription> car = ParseCarDescription(R"({
    "response_delay_ms": 12,
    "iso_tp": {"block_size": 8, "st_min": 2, "wait_frames": 1, "wait_ms": 30, "answer_st_min": 5},
    "ecus": [{
      "name": "engine", "request_id": "0x7E0", "address": "0x10", "kline": true, "uds": false,
      "vin": "1HGCM82633A004352", "calibration_ids": ["CAL1", "CAL2"], "cvns": ["0x01020304", 5],
      "ecu_name": "ECM-Engine", "dtcs": ["P0301"], "pending_dtcs": ["P0171"], "permanent_dtcs": ["U0100"],
      "pids": ["0x0C", 13], "dids": {"F187": "PART-1", "0123": [1, 2, "0x03"], "ABCD": "xyz"},
      "flash_size": 4096
    }],
    "broadcast": [{"id": "0x18FEF100", "extended": true, "period_ms": 50, "data": "01 02 03",
                   "pid": "0x0D", "pid_at": 1, "counter_at": 2}]
  })",
                                                                error);
  ASSERT_TRUE(car) << error;
  // Milliseconds in the file become microseconds in the settings: 12 gives 12000, and wait_ms 30
  // gives 30000 below.
  EXPECT_EQ(car->response_delay_us, 12000u);
  EXPECT_EQ(car->ecu.block_size, 8);
  EXPECT_EQ(car->ecu.st_min, 2);
  EXPECT_EQ(car->ecu.wait_frames, 1u);
  EXPECT_EQ(car->ecu.wait_gap_us, 30000u);
  EXPECT_EQ(car->ecu.answer_st_min, 5);
  ASSERT_EQ(car->ecu.ecus.size(), 1u);
  const EcuSettings& ecu = car->ecu.ecus[0];
  EXPECT_EQ(ecu.request_id, 0x7E0u);
  EXPECT_EQ(ecu.address, 0x10);
  EXPECT_TRUE(ecu.kline);
  EXPECT_FALSE(ecu.uds);
  EXPECT_EQ(ecu.vin, "1HGCM82633A004352");
  EXPECT_EQ(ecu.calibration_ids, (std::vector<std::string>{"CAL1", "CAL2"}));
  // Numbers may be written as hex strings or as plain JSON numbers, even mixed in one list.
  EXPECT_EQ(ecu.cvns, (std::vector<uint32_t>{0x01020304, 5}));
  EXPECT_EQ(ecu.ecu_name, "ECM-Engine");
  EXPECT_EQ(ecu.trouble_codes, (std::vector<uint16_t>{0x0301}));
  EXPECT_EQ(ecu.pending_codes, (std::vector<uint16_t>{0x0171}));
  // The letter of a trouble code takes the top two bits: P is 00, so P0301 stays 0x0301, and U is
  // 11, so U0100 is 0xC000 + 0x0100 = 0xC100.
  EXPECT_EQ(ecu.permanent_codes, (std::vector<uint16_t>{0xC100}));
  EXPECT_EQ(ecu.pids, (std::vector<uint8_t>{0x0C, 0x0D}));
  // A string value is stored as its characters, without a terminator, while a list is stored as
  // the bytes it names.
  EXPECT_EQ(ecu.dids.at(0xF187), (Bytes{'P', 'A', 'R', 'T', '-', '1'}));
  EXPECT_EQ(ecu.dids.at(0x0123), (Bytes{1, 2, 3}));
  EXPECT_EQ(ecu.dids.size(), 3u);
  EXPECT_EQ(ecu.flash_size, 4096u);
  ASSERT_EQ(car->broadcast.size(), 1u);
  const BroadcastFrame& frame = car->broadcast[0];
  EXPECT_EQ(frame.id, 0x18FEF100u);
  EXPECT_TRUE(frame.extended);
  EXPECT_EQ(frame.period_ms, 50u);
  // Frame data given as one string is read as hex bytes separated by spaces, unlike the string of
  // a data identifier, which is taken as text.
  EXPECT_EQ(frame.data, (Bytes{1, 2, 3}));
  EXPECT_EQ(frame.pid, 0x0D);
  EXPECT_EQ(frame.pid_at, 1);
  EXPECT_EQ(frame.counter_at, 2);
}

TEST(CarFileTest, WhatIsLeftOutKeepsItsDefault) {
  std::string error;
  const std::optional<CarDescription> empty = ParseCarDescription("{}", error);
  ASSERT_TRUE(empty) << error;
  EXPECT_EQ(empty->ecu.ecus.size(), 2u) << "the default car";
  // The delay is optional and stays unset, so a caller can tell "not given" from a delay of 0.
  EXPECT_FALSE(empty->response_delay_us);
  EXPECT_TRUE(empty->broadcast.empty());
  const std::optional<CarDescription> one = ParseCarDescription(R"({"ecus": [{"request_id": 2000, "address": 32}]})", error);
  ASSERT_TRUE(one) << error;
  // A given list replaces the default ECUs and is not merged with them: two become one.
  ASSERT_EQ(one->ecu.ecus.size(), 1u);
  EXPECT_EQ(one->ecu.ecus[0].request_id, 2000u);
  EXPECT_FALSE(one->ecu.ecus[0].kline);
  EXPECT_EQ(one->ecu.ecus[0].vin, "");
  // An ECU that gives no name takes the default engine's.
  EXPECT_EQ(one->ecu.ecus[0].ecu_name, DefaultEngine().ecu_name);
}

TEST(CarFileTest, RefusesWithWhereAndWhy) {
  struct BadCase {
    const char* text;
    const char* error;
  };
  // Several cases sit right at a limit. 2039 is 0x7F7, eight below 0x7FF, the highest 11-bit
  // identifier; 0x7DF (2015) lies within that range and so needs its own refusal. The VIN case
  // changes position 9 of a valid VIN: its weighted sum is 311, and 311 mod 11 leaves 3, not 5.
  // The repeated st_min shows that a duplicate key is an error, even where both values would be
  // valid.
  const BadCase cases[] = {
      {"[1, 2", "not valid JSON at line 1, column 6: syntax error while parsing array - unexpected end of input; "
                "expected ']'"},
      {R"({"iso_tp": {"st_min": 1, "st_min": 2}})", "the key \"st_min\" is given twice in one object"},
      {"[]", "car: an object { … } is needed"},
      {R"({"ecus": []})", "ecus: a car has at least one ECU"},
      {R"({"ecus": [{"colour": "red"}]})", "ecus[0]: unknown key \"colour\""},
      {R"({"ecus": [{"request_id": "0x7DF"}]})", "ecus[0].request_id: 0x7DF is the functional address"},
      {R"({"ecus": [{"request_id": "0x800"}]})", "ecus[0].request_id: a number from 1 to 2039 is needed"},
      {R"({"ecus": [{"request_id": -1}]})", "ecus[0].request_id: a number from 1 to 2039 is needed"},
      {R"({"ecus": [{"address": "0x33"}]})", "ecus[0].address: 0x33 and 0xF1 are the functional and tester addresses"},
      {R"({"ecus": [{"vin": "1HGCM82653A004352"}]})",
       "ecus[0].vin: a North American VIN has its check digit in position 9: 3, not 5"},
      {R"({"ecus": [{"dtcs": ["P0301", "X1"]}]})", "ecus[0].dtcs[1]: not a trouble code such as P0301"},
      {R"({"ecus": [{"ecu_name": "a name far longer than twenty"}]})", "ecus[0].ecu_name: at most 20 characters"},
      {R"({"ecus": [{"dids": {"F190": "x"}}]})", "ecus[0].dids.F190: F186 (session) and F190 (VIN) are built in"},
      {R"({"ecus": [{"dids": {"F1": "x"}}]})", "ecus[0].dids.F1: a data identifier is four hex digits"},
      {R"({"ecus": [{"calibration_ids": ["A"], "cvns": [1, 2]}]})", "ecus[0].cvns: one CVN per calibration ID at most"},
      {R"({"ecus": [{"kline": "yes"}]})", "ecus[0].kline: true or false is needed"},
      {R"({"ecus": [{"flash_size": 0}]})", "ecus[0].flash_size: a number from 1 to 16777216 is needed"},
      {R"({"broadcast": [{"period_ms": 10}]})", "broadcast[0]: \"id\" is needed"},
      {R"({"broadcast": [{"id": "0x800"}]})", "broadcast[0].id: a number from 0 to 2047 is needed"},
      {R"({"broadcast": [{"id": 1, "data": "01 02 03 04 05 06 07 08 09"}]})", "broadcast[0].data: at most 8 bytes"},
      {R"({"broadcast": [{"id": 1, "data": "0G"}]})", "broadcast[0].data: \"0G\" is not a hex byte"},
      {R"({"iso_tp": {"wait_ms": 5000}})", "iso_tp.wait_ms: a number from 0 to 1000 is needed"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseCarDescription(c.text, error));
    // Compares the whole text, so a change to the wording or the element path of an error has to
    // be made here as well.
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace tarvik::vcisim
