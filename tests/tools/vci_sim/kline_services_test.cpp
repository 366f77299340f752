// The K-line ECU's communication services as request → answer steps: start
// and stop communication, the timing parameters read, set and reset, and
// tester present.
#include "tools/vci_sim/kline_services.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tarvik::vcisim {
namespace {

// Puts one KLineServices object through a fixed sequence of requests and checks each answer and
// stop flag. The object keeps the timing values between requests, so the order of the steps
// matters: values set in one step are read back in the next, and the reset must come before the
// defaults are read again.
TEST(KLineServicesTest, AnswersEachServiceInTurn) {
  struct Step {
    const char* name;
    Bytes request;
    // No value means the request is not one of these services; an empty list means it was handled
    // but gets no answer.
    std::optional<std::vector<Bytes>> answers;
    bool stop = false;
  };
  // In the P2max step, 0x3D is one above the 0x3C that the limits step reports for the same value,
  // hence the refusal with 0x31.
  const std::vector<Step> steps = {
      {"start communication again", {0x81}, std::vector<Bytes>{{0xC1, 0xEF, 0x8F}}},
      {"timing limits", {0x83, 0x00}, std::vector<Bytes>{{0xC3, 0x00, 0x00, 0x3C, 0x00, 0x50, 0x00}}},
      {"current timing: the defaults", {0x83, 0x02}, std::vector<Bytes>{{0xC3, 0x02, 0x32, 0x02, 0x6E, 0x14, 0x0A}}},
      {"set new timing", {0x83, 0x03, 0x00, 0x04, 0x0A, 0x28, 0x02}, std::vector<Bytes>{{0xC3, 0x03}}},
      {"read it back", {0x83, 0x02}, std::vector<Bytes>{{0xC3, 0x02, 0x00, 0x04, 0x0A, 0x28, 0x02}}},
      {"P2max past the limit", {0x83, 0x03, 0x00, 0x3D, 0x0A, 0x28, 0x02}, std::vector<Bytes>{{0x7F, 0x83, 0x31}}},
      {"set timing without values", {0x83, 0x03}, std::vector<Bytes>{{0x7F, 0x83, 0x13}}},
      {"unknown timing parameter identifier", {0x83, 0x04}, std::vector<Bytes>{{0x7F, 0x83, 0x12}}},
      {"back to the defaults", {0x83, 0x01}, std::vector<Bytes>{{0xC3, 0x01}}},
      {"defaults read back", {0x83, 0x02}, std::vector<Bytes>{{0xC3, 0x02, 0x32, 0x02, 0x6E, 0x14, 0x0A}}},
      {"tester present", {0x3E}, std::vector<Bytes>{{0x7E}}},
      {"tester present, answer wanted", {0x3E, 0x01}, std::vector<Bytes>{{0x7E}}},
      {"tester present, no answer wanted", {0x3E, 0x02}, std::vector<Bytes>{}},
      {"tester present, unknown", {0x3E, 0x05}, std::vector<Bytes>{{0x7F, 0x3E, 0x12}}},
      {"an OBD request is not one of these", {0x01, 0x00}, std::nullopt},
      {"stop communication with a parameter", {0x82, 0x00}, std::vector<Bytes>{{0x7F, 0x82, 0x13}}},
      {"stop communication", {0x82}, std::vector<Bytes>{{0xC2}}, true},
  };
  KLineServices services;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Starts as the opposite of the expected flag, so the check passes only if Answer writes it,
    // even when the result is false.
    bool stop = !step.stop;
    EXPECT_EQ(services.Answer(step.request, stop), step.answers);
    EXPECT_EQ(stop, step.stop);
  }
}

}  // namespace
}  // namespace tarvik::vcisim
