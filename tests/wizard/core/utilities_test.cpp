// The small helpers: short version texts, the program's own version note,
// and RunAndWait with a missing program and with one that runs 2 s while
// the caller's events keep being processed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/file_version.h"
#include "tests/wizard/wizard_test_paths.h"
#include "wizard/core/utilities.h"
#include "wizard/core/version_note.h"

namespace korvane {
namespace {

TEST(ShortVersionText, Table) {
  const struct {
    const char* version;
    const char* text;
  } cases[] = {
      {"1.1.0.0", "1.001"}, {"1.15.308.98", "1.015"}, {"", ""},           {"2.1234.0.0", "2.1234"},
      {"3", "3.000"},       {"3.x.1.1", "3.000"},      {"4.7", "4.007"},   {"21.1.8", "21.001"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortVersionText(c.version), c.text) << c.version;
}

TEST(ShortVersionText, ProgramCarriesItsVersionNote) {
  EXPECT_EQ(tarvik::platform::FileVersionText(testing::ProgramFolder() + "/Korvane"), "1.1.0.0");
  EXPECT_EQ(ProgramFileVersion(), tarvik::platform::FileVersionText("/proc/self/exe"));
  EXPECT_NE(ProgramFileVersion(), "");
}

TEST(RunAndWait, MissingProgramFailsAtOnce) {
  int pumps = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunAndWait({"/nonexistent/installer"}, [&] { ++pumps; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(pumps, 0);
  EXPECT_FALSE(RunAndWait({}, [&] { ++pumps; }));
}

TEST(RunAndWait, WaitsForTheProgramWhileEventsAreProcessed) {
  int pumps = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunAndWait({"/bin/sleep", "2"}, [&] { ++pumps; }));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
  EXPECT_GE(pumps, 25);  // about one every 50 ms
}

TEST(Utilities, MillisecondClockAdvances) {
  const uint32_t before = MillisecondClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(static_cast<uint32_t>(MillisecondClock() - before), 20u);
}

}  // namespace
}  // namespace korvane
