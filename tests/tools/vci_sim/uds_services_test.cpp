// The ECU's UDS services: each service as a table of request → answer
// steps run in order against one ECU (so sessions, security and downloads
// carry from step to step), negative answers included, and the silence
// functional requests get instead of some refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vci_sim/ecu_server.h"

namespace tarvik::vcisim {
namespace {

// Feeds UDS requests straight into an EcuServer and compares the complete list of answers, with no
// serial line or real waiting: the clock is an argument, so a case moves time by naming a later
// moment. In a step, an empty answer list means silence and two entries mean two answers to one
// request. Engine() supplies the trouble codes and flash size behind the expected bytes, and
// KeyRequest() computes the reply to a seed that a table can't hold as a constant.
struct Step {
  const char* name;
  Bytes request;
  std::vector<Bytes> answers;
  bool functional = false;
  uint64_t at_ms = 0;  // simulated time of the request
};

// The key to the seed in a 67 01 answer.
Bytes KeyRequest(const Bytes& seed_answer) {
  // The seed is four bytes, high byte first, after 67 01; at() throws on a shorter answer instead
  // of reading past its end.
  uint32_t seed = 0;
  for (size_t i = 2; i < 6; ++i) seed = seed << 8 | seed_answer.at(i);
  const uint32_t key = seed ^ kSecurityKeyMask;
  return {0x27, 0x02, static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
          static_cast<uint8_t>(key)};
}

EcuSettings Engine() {
  EcuSettings ecu = DefaultEngine();
  // 0x0301 is both confirmed and permanent, so it must outlive a clear, while 0x5234 and the
  // pending 0x0171 can go.
  ecu.trouble_codes = {0x0301, 0x5234};
  ecu.pending_codes = {0x0171};
  ecu.permanent_codes = {0x0301};
  ecu.flash_size = 0x1000;
  return ecu;
}

void RunSteps(EcuServer& server, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // EXPECT lets later steps run after a mismatch, so one wrong state can make several steps
    // fail. Answer() takes microseconds, hence the factor 1000.
    EXPECT_EQ(server.Answer(step.request, step.functional, ObdLayout::kCan, step.at_ms * 1000), step.answers);
  }
}

// P2 is 0x0032 = 50 ms and P2* is 0x01F4 = 500 units of 10 ms, so 5 s. The request at 4000 ms
// restarts the session timer; the next comes at 9100 ms, 5.1 s later, and finds session 01. In
// 0x82 the top bit suppresses the positive answer and the rest selects session 02.
TEST(UdsServicesTest, SessionsResetAndTesterPresent) {
  EcuServer server(Engine());
  RunSteps(server, {
                       {"extended session with P2 and P2*", {0x10, 0x03}, {{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}}},
                       {"active session DID", {0x22, 0xF1, 0x86}, {{0x62, 0xF1, 0x86, 0x03}}},
                       {"unknown session", {0x10, 0x05}, {{0x7F, 0x10, 0x12}}},
                       {"too long", {0x10, 0x01, 0x00}, {{0x7F, 0x10, 0x13}}},
                       {"tester present", {0x3E, 0x00}, {{0x7E, 0x00}}},
                       {"tester present, no answer wanted", {0x3E, 0x80}, {}},
                       {"tester present, unknown sub-function", {0x3E, 0x01}, {{0x7F, 0x3E, 0x12}}},
                       {"still extended after 4 s", {0x22, 0xF1, 0x86}, {{0x62, 0xF1, 0x86, 0x03}}, false, 4000},
                       {"back to default 5 s later (S3)", {0x22, 0xF1, 0x86}, {{0x62, 0xF1, 0x86, 0x01}}, false, 9100},
                       {"programming session, answer suppressed", {0x10, 0x82}, {}, false, 9200},
                       {"it took effect", {0x22, 0xF1, 0x86}, {{0x62, 0xF1, 0x86, 0x02}}, false, 9300},
                       {"soft reset", {0x11, 0x03}, {{0x51, 0x03}}, false, 9400},
                       {"reset leaves the default session", {0x22, 0xF1, 0x86}, {{0x62, 0xF1, 0x86, 0x01}}, false, 9500},
                       {"key-off-on reset is not offered", {0x11, 0x02}, {{0x7F, 0x11, 0x12}}, false, 9600},
                   });
}

TEST(UdsServicesTest, ReadDataByIdentifier) {
  EcuServer server(Engine());
  // Engine() leaves the VIN of DefaultEngine() alone, so this text has to match that default.
  const std::string vin = "WTVZZZ1K2TA000001";
  Bytes vin_answer{0x62, 0xF1, 0x90};
  vin_answer.insert(vin_answer.end(), vin.begin(), vin.end());
  // Values come back in request order, each after its identifier; the last byte is 01 since a new
  // server is in the default session.
  Bytes two{0x62, 0xF1, 0x89, 'S', 'W', ' ', '1', '.', '4', '.', '2', 0xF1, 0x86, 0x01};
  RunSteps(server, {
                       {"VIN", {0x22, 0xF1, 0x90}, {vin_answer}},
                       {"two DIDs in one request", {0x22, 0xF1, 0x89, 0xF1, 0x86}, {two}},
                       {"an unknown one is left out", {0x22, 0x12, 0x34, 0xF1, 0x86}, {{0x62, 0xF1, 0x86, 0x01}}},
                       {"only unknown ones", {0x22, 0x12, 0x34}, {{0x7F, 0x22, 0x31}}},
                       {"only unknown ones, functional: silence", {0x22, 0x12, 0x34}, {}, true},
                       {"half an identifier", {0x22, 0xF1}, {{0x7F, 0x22, 0x13}}},
                   });
}

// Status 0x09 is the confirmed bit 0x08 plus 0x01, 0x04 marks pending, and 0x0D is these three
// bits together. A code is reported when its status shares a bit with the mask, so 0x08 counts two
// codes at first and one after 52 34 00 is cleared. Mask 0xFF at the end shows that clearing all
// removed the pending code as well.
TEST(UdsServicesTest, TroubleCodesReadAndCleared) {
  EcuServer server(Engine());
  RunSteps(server,
           {
               {"count of confirmed codes", {0x19, 0x01, 0x08}, {{0x59, 0x01, 0x0D, 0x01, 0x00, 0x02}}},
               {"confirmed codes with status", {0x19, 0x02, 0x08},
                {{0x59, 0x02, 0x0D, 0x03, 0x01, 0x00, 0x09, 0x52, 0x34, 0x00, 0x09}}},
               {"pending codes", {0x19, 0x02, 0x04}, {{0x59, 0x02, 0x0D, 0x01, 0x71, 0x00, 0x04}}},
               {"every code the ECU supports", {0x19, 0x0A},
                {{0x59, 0x0A, 0x0D, 0x03, 0x01, 0x00, 0x09, 0x52, 0x34, 0x00, 0x09, 0x01, 0x71, 0x00, 0x04}}},
               {"snapshot records are not offered", {0x19, 0x04, 0x03, 0x01, 0x00, 0x01}, {{0x7F, 0x19, 0x12}}},
               {"mask missing", {0x19, 0x02}, {{0x7F, 0x19, 0x13}}},
               {"clear one code that is not there", {0x14, 0x01, 0x23, 0x00}, {{0x7F, 0x14, 0x31}}},
               {"clear one code", {0x14, 0x52, 0x34, 0x00}, {{0x54}}},
               {"one left", {0x19, 0x01, 0x08}, {{0x59, 0x01, 0x0D, 0x01, 0x00, 0x01}}},
               {"clear all", {0x14, 0xFF, 0xFF, 0xFF}, {{0x54}}},
               {"the permanent code stays", {0x19, 0x02, 0xFF}, {{0x59, 0x02, 0x0D, 0x03, 0x01, 0x00, 0x09}}},
               {"group too short", {0x14, 0xFF, 0xFF}, {{0x7F, 0x14, 0x13}}},
           });
}

TEST(UdsServicesTest, SecurityAccess) {
  EcuServer server(Engine());
  RunSteps(server, {
                       {"not in the default session", {0x27, 0x01}, {{0x7F, 0x27, 0x7F}}},
                       {"extended session", {0x10, 0x03}, {{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}}},
                       {"key before seed", {0x27, 0x02, 1, 2, 3, 4}, {{0x7F, 0x27, 0x24}}},
                       {"level 3 is not offered", {0x27, 0x03}, {{0x7F, 0x27, 0x12}}},
                   });
  // The seed can't be known beforehand, so this checks the shape of the answer, 67 01 and four
  // bytes, and returns it for KeyRequest().
  const auto seed = [&] {
    const std::vector<Bytes> answers = server.Answer({0x27, 0x01}, false, ObdLayout::kCan, 0);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.at(0).size(), 6u);
    EXPECT_EQ(Bytes(answers.at(0).begin(), answers.at(0).begin() + 2), (Bytes{0x67, 0x01}));
    return answers.at(0);
  };
  const Bytes first = seed();
  Bytes wrong = KeyRequest(first);
  // Index 5 is the key's last byte; flipping one bit makes the key wrong whatever the seed was.
  wrong[5] ^= 1;
  RunSteps(server, {{"a wrong key", wrong, {{0x7F, 0x27, 0x35}}}});
  const Bytes second = seed();
  EXPECT_NE(first, second) << "every seed differs";
  RunSteps(server, {
                       {"the right key", KeyRequest(second), {{0x67, 0x02}}},
                       {"unlocked: the seed is zero", {0x27, 0x01}, {{0x67, 0x01, 0, 0, 0, 0}}},
                   });
}

TEST(UdsServicesTest, ThreeWrongKeysLockForTenSeconds) {
  EcuServer server(Engine());
  server.Answer({0x10, 0x03}, false, ObdLayout::kCan, 0);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    Bytes wrong = KeyRequest(server.Answer({0x27, 0x01}, false, ObdLayout::kCan, 0).at(0));
    wrong[2] ^= 0x80;
    EXPECT_EQ(server.Answer(wrong, false, ObdLayout::kCan, 0),
              (std::vector<Bytes>{{0x7F, 0x27, static_cast<uint8_t>(attempt < 3 ? 0x35 : 0x36)}}));
  }
  EXPECT_EQ(server.Answer({0x27, 0x01}, false, ObdLayout::kCan, 4000000), (std::vector<Bytes>{{0x7F, 0x27, 0x37}}));
  // Keeps the extended session alive: from 4 s to 10 s is 6 s, longer than the 5 s session
  // time-out, and the seed request would then be refused for the session, not the lock. At exactly
  // 10 s the lock is over.
  EXPECT_EQ(server.Answer({0x3E, 0x00}, false, ObdLayout::kCan, 8000000), (std::vector<Bytes>{{0x7E, 0x00}}));
  EXPECT_EQ(server.Answer({0x27, 0x01}, false, ObdLayout::kCan, 10000000).at(0).at(0), 0x67);
}

TEST(UdsServicesTest, DownloadIntoFlashAndReadBack) {
  EcuServer server(Engine());
  // 0x44 announces a four-byte size and a four-byte address; the address comes first, here 0x100,
  // then the size 6. The variant refused below asks for 2 bytes at 0x0FFF, one more than fits in
  // 0x1000.
  const Bytes request_download{0x34, 0x00, 0x44, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06};
  RunSteps(server, {
                       {"download in the default session", request_download, {{0x7F, 0x34, 0x7F}}},
                       {"programming session", {0x10, 0x02}, {{0x50, 0x02, 0x00, 0x32, 0x01, 0xF4}}},
                       {"download while locked", request_download, {{0x7F, 0x34, 0x33}}},
                       {"read back while locked", {0x23, 0x12, 0x01, 0x00, 0x06}, {{0x7F, 0x23, 0x33}}},
                   });
  // The inner call fetches the seed, then the outer one sends its key. This must follow the switch
  // to the programming session, as the default session refuses 0x27.
  server.Answer(KeyRequest(server.Answer({0x27, 0x01}, false, ObdLayout::kCan, 0).at(0)), false, ObdLayout::kCan, 0);
  // Block 1 brings 4 of 6 bytes; its repeat is acknowledged without counting again, or the 2 bytes
  // of block 2 would not fit. The refused 3-byte block (4 + 3 = 7) leaves the counter at 2. The
  // read back starts at 0xFF, one byte before the data, and takes 8, so an erased 0xFF shows on
  // both sides.
  RunSteps(
      server,
      {
          {"transfer before download", {0x36, 0x01, 0xAA}, {{0x7F, 0x36, 0x24}}},
          {"past the end of flash", {0x34, 0x00, 0x44, 0x00, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0x00, 0x02}, {{0x7F, 0x34, 0x31}}},
          {"compressed data is not offered", {0x34, 0x10, 0x44, 0, 0, 1, 0, 0, 0, 0, 6}, {{0x7F, 0x34, 0x31}}},
          {"address format nibble 0", {0x34, 0x00, 0x40, 0, 0, 0, 6}, {{0x7F, 0x34, 0x13}}},
          {"download: pending while it erases, then 1026-byte blocks", request_download,
           {{0x7F, 0x34, 0x78}, {0x74, 0x20, 0x04, 0x02}}},
          {"a second download", request_download, {{0x7F, 0x34, 0x22}}},
          {"wrong block counter", {0x36, 0x02, 1, 2, 3}, {{0x7F, 0x36, 0x73}}},
          {"block 1", {0x36, 0x01, 1, 2, 3, 4}, {{0x76, 0x01}}},
          {"block 1 again: answered again", {0x36, 0x01, 1, 2, 3, 4}, {{0x76, 0x01}}},
          {"exit too early", {0x37}, {{0x7F, 0x37, 0x24}}},
          {"more than was announced", {0x36, 0x02, 5, 6, 7}, {{0x7F, 0x36, 0x71}}},
          {"block 2", {0x36, 0x02, 5, 6}, {{0x76, 0x02}}},
          {"reset refused during a download", {0x11, 0x01}, {{0x7F, 0x11, 0x22}}},
          {"exit", {0x37}, {{0x77}}},
          {"read back", {0x23, 0x12, 0x00, 0xFF, 0x08}, {{0x63, 0xFF, 1, 2, 3, 4, 5, 6, 0xFF}}},
          {"read back outside flash", {0x23, 0x12, 0x10, 0x00, 0x01}, {{0x7F, 0x23, 0x31}}},
      });
}

// A functional request gets silence for refusals 0x11 and 0x12, but a wrong length (0x13) and the
// tester-present answer still come back.
TEST(UdsServicesTest, UnknownServicesAndFunctionalSilence) {
  EcuServer server(Engine());
  RunSteps(server, {
                       {"unknown service, physical", {0x2E, 0xF1, 0x90, 0x41}, {{0x7F, 0x2E, 0x11}}},
                       {"unknown service, functional", {0x2E, 0xF1, 0x90, 0x41}, {}, true},
                       {"unknown sub-function, functional", {0x10, 0x05}, {}, true},
                       {"wrong length still answered when functional", {0x10, 0x01, 0x02}, {{0x7F, 0x10, 0x13}}, true},
                       {"tester present, functional", {0x3E, 0x00}, {{0x7E, 0x00}}, true},
                   });
  EcuSettings obd_only = Engine();
  obd_only.uds = false;
  EcuServer old(obd_only);
  RunSteps(old, {{"an OBD-only ECU refuses UDS", {0x10, 0x03}, {{0x7F, 0x10, 0x11}}}});
}

}  // namespace
}  // namespace tarvik::vcisim
