// The small helpers: short version texts, the program's own version note,
// and RunAndWait with a missing program, with one that runs 2 s while the
// caller's events keep being processed, and with what programs say and how
// they end.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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
  EXPECT_FALSE(RunAndWait({"/nonexistent/installer"}, [&] { ++pumps; }).started);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(pumps, 0);
  EXPECT_FALSE(RunAndWait({}, [&] { ++pumps; }).started);
}

TEST(RunAndWait, WaitsForTheProgramWhileEventsAreProcessed) {
  int pumps = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunAndWait({"/bin/sleep", "2"}, [&] { ++pumps; }).Succeeded());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
  EXPECT_GE(pumps, 25);  // about one every 50 ms
}

TEST(RunAndWait, KeepsWhatTheProgramSaidAndHowItEnded) {
  const std::string many(ProgramRun::kOutputLimit + 5000, 'x');
  const struct {
    const char* name;
    std::string script;
    int exit_code, signal;
    std::string output;  // the whole output, or its end where it was cut
    bool whole;
  } cases[] = {
      {"both streams, in order", "echo out; echo err >&2; echo out again", 0, 0, "out\nerr\nout again\n", true},
      {"an exit code", "echo 'install-serial-access: no pkexec' >&2; exit 3", 3, 0,
       "install-serial-access: no pkexec\n", true},
      {"a signal", "kill -TERM $$", -1, SIGTERM, "", true},
      {"more than is kept", "printf '%s' " + many + "; echo; echo last", 0, 0, "x\nlast\n", false},
      // A program left running in the background keeps the pipe open; the
      // wait ends with the program it started.
      {"a background program", "sleep 3 & echo started", 0, 0, "started\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = RunAndWait({"/bin/sh", "-c", c.script}, [] {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_EQ(run.Succeeded(), c.exit_code == 0);
    if (c.whole) {
      EXPECT_EQ(run.output, c.output);
    } else {
      EXPECT_EQ(run.output.size(), ProgramRun::kOutputLimit);
      EXPECT_TRUE(run.output.ends_with(c.output)) << run.output.substr(run.output.size() - 20);
    }
  }
}

TEST(Utilities, MillisecondClockAdvances) {
  const uint32_t before = MillisecondClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(static_cast<uint32_t>(MillisecondClock() - before), 20u);
}

}  // namespace
}  // namespace korvane
