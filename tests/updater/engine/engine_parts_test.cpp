// The engine's pure parts: state texts, progress arithmetic and the update
// log.
#include <gtest/gtest.h>

#include "tests/updater/update_test_support.h"
#include "updater/engine/progress_texts.h"
#include "updater/engine/state_table.h"
#include "updater/engine/update_log.h"

namespace tarvik::testing {
namespace {

using namespace updater;

// Calls the engine's text, arithmetic and log functions directly, without a worker or a server.
// The state tests pass one report through several states, because a state may overwrite, clear or
// keep what an earlier one left there. The speed test likewise depends on the order of its calls,
// as each sample is compared with a stored reference. The log tests use real files and read them
// back after the logger is destroyed.
TEST(StateTable, ReportTextsPerState) {
  // The brackets mark each text that went through the translation. Texts expected without them,
  // such as the log line and "Information", are passed on as they are.
  const Translate upper = [](const std::string& text) { return "<" + text + ">"; };
  StateReport report;
  report.file = "kept file";
  report.elapsed = "00:00:09";
  FillStateReport(4, "", upper, report);
  EXPECT_EQ(report.title, "<Check>");
  EXPECT_EQ(report.subtitle, "<Checking files to be updated>");
  EXPECT_EQ(report.status, "<Checking>...");
  EXPECT_EQ(report.file_caption, "<Current Process>:");
  EXPECT_EQ(report.file, "kept file");
  EXPECT_EQ(report.elapsed, "00:00:09");
  EXPECT_EQ(report.log_line, "");

  // This state starts the speed and elapsed fields afresh, so the 00:00:09 from before is replaced
  // by zero.
  FillStateReport(13, "", upper, report);
  EXPECT_EQ(report.speed, "0.0 KB/s");
  EXPECT_EQ(report.elapsed, "00:00:00");
  EXPECT_EQ(report.file_caption, "<Current File>:");
  FillStateReport(15, "reset by peer", upper, report);
  EXPECT_EQ(report.log_line, "Download error: An error occured while downloading files (reset by peer)");
  EXPECT_EQ(report.speed, "");
  // The error clears the speed but keeps the elapsed time set by state 13.
  EXPECT_EQ(report.elapsed, "00:00:00");

  FillStateReport(27, "", upper, report);
  EXPECT_EQ(report.title, "<Download error>");
  EXPECT_EQ(report.subtitle, "<Aborted>");
  EXPECT_EQ(report.log_line, "");

  FillStateReport(2, "", upper, report);
  EXPECT_EQ(report.file, "Information");
  FillStateReport(14, "", upper, report);
  EXPECT_EQ(report.file, "");
  FillStateReport(1, "", upper, report);
  EXPECT_EQ(report.elapsed, "");
}

TEST(StateTable, JobEndsAndElapsedTimer) {
  for (uint8_t state = 0; state <= 27; ++state) {
    // The states that do not end a job are 1 to 4, 13, 16, 17 and 20 to 22. A new state must be
    // sorted into one of the two groups here.
    const bool ends = state == 0 || (state >= 5 && state <= 12) || state == 14 || state == 15 || state == 18 ||
                      state == 19 || state >= 23;
    // The cast prints the state as a number, since a uint8_t would be printed as a character.
    EXPECT_EQ(StateEndsJob(state), ends) << int(state);
  }
  EXPECT_TRUE(ElapsedTimerRuns(4));
  EXPECT_FALSE(ElapsedRestarts(4));
  EXPECT_FALSE(ElapsedTimerRuns(16));
}

TEST(ProgressTexts, Formats) {
  // A total of zero gives an empty text, which avoids a division by zero.
  EXPECT_EQ(ProgressText(5, 0, true), "");
  EXPECT_EQ(ProgressText(300 * 1024 + 5, 1000 * 1024, true), "300 KB of 1000 KB (30%)");
  // Percentages are rounded down: 2 of 3 is 66, not 67.
  EXPECT_EQ(ProgressText(2, 3, false), "(66%)");
  // In the window's language.
  EXPECT_EQ(ProgressText(300 * 1024 + 5, 1000 * 1024, true, "von"), "300 KB von 1000 KB (30%)");
  EXPECT_EQ(CountedText("Fonts\\a.ttf", 2, 3), "Fonts\\a.ttf (2 of 3)");
  EXPECT_EQ(CountedText("Fonts\\a.ttf", 2, 3, "von"), "Fonts\\a.ttf (2 von 3)");
  EXPECT_EQ(SpeedText(1536), "1.5 KB/s");
  EXPECT_EQ(ClockText(3 * 3600 + 25 * 60 + 7), "03:25:07");
  EXPECT_EQ(ClockText(-1), "--:--:--");
}

TEST(SpeedMeasure, RateAndRemainingOncePerInterval) {
  SpeedMeasure measure;
  EXPECT_FALSE(measure.Measure(0, 10000, 1000, 2000));      // reference position 0: only stored
  EXPECT_FALSE(measure.Measure(1024, 10000, 1500, 2000));   // stored as reference
  EXPECT_FALSE(measure.Measure(2048, 10000, 3000, 2000));   // 1500 ms: too early, nothing changes
  // Exactly 2000 ms after the reference is enough. The rate is (5120 - 1024) / 2 s = 2048 bytes
  // per second, and the 4880 bytes left take 2 whole seconds.
  const auto result = measure.Measure(5120, 10000, 3500, 2000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->bytes_per_second, 2048);
  EXPECT_EQ(result->remaining_seconds, 2);
  // 2500 ms pass without a new byte. The rate is 0, so no remaining time can be computed and the
  // clock shows dashes.
  const auto stalled = measure.Measure(5120, 10000, 6000, 2000);
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->bytes_per_second, 0);
  EXPECT_EQ(ClockText(stalled->remaining_seconds), "--:--:--");
  measure.Reset();
  // After a reset the first sample is only stored again, although 3000 ms have passed since the
  // last one.
  EXPECT_FALSE(measure.Measure(6000, 10000, 9000, 2000));
}

TEST(UpdateLog, AppendsAcrossRunsInANewFolder) {
  ScratchDir dir;
  const std::string path = dir.path() + "/new/folder/UpdateLog.txt";
  {
    std::vector<std::string> shown;
    // The list is declared before the logger and so outlives it, which matters because the logger
    // still writes when it is destroyed.
    KxLogger log(path, &shown);
    log.Write("Send: mNeedDownload");
    EXPECT_EQ(shown, std::vector<std::string>{"Send: mNeedDownload"});
  }
  { KxLogger quiet_run(path); }
  std::istringstream lines(ReadFile(path));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // The first run leaves its message plus two closing lines, the second only the two closing
  // lines: 3 + 2 = 5.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "Send: mNeedDownload");
  EXPECT_EQ(got[1], "[End]");
  EXPECT_EQ(got[2].rfind("Data = ", 0), 0u);
  EXPECT_GT(got[2].size(), 10u);
  EXPECT_EQ(got[3], "[End]");
  EXPECT_EQ(got[4].rfind("Data = ", 0), 0u);
  EXPECT_EQ(ReadFile(path).find('\r'), std::string::npos);
}

TEST(UpdateLog, LivesBesideTheRunningProgram) {
  // The expected path comes from the program file itself, so the log's place does not depend on
  // the working directory.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(UpdateLogPath(), (program.parent_path() / "UpdateLog.txt").string());
}

}  // namespace
}  // namespace tarvik::testing
