// The engine's pure parts: state texts, progress arithmetic, manifest
// selection rules, path and URL encodings, folders, and the update log.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/updater/update_test_support.h"
#include "updater/engine/progress_texts.h"
#include "updater/engine/state_table.h"
#include "updater/engine/update_log.h"
#include "updater/install/file_tree.h"
#include "updater/install/install_transaction.h"
#include "updater/release/manifest.h"

namespace tarvik::testing {
namespace {

using namespace updater;

TEST(StateTable, ReportTextsPerState) {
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

  FillStateReport(13, "", upper, report);
  EXPECT_EQ(report.speed, "0.0 KB/s");
  EXPECT_EQ(report.elapsed, "00:00:00");
  EXPECT_EQ(report.file_caption, "<Current File>:");
  FillStateReport(15, "reset by peer", upper, report);
  EXPECT_EQ(report.log_line, "Download error: An error occured while downloading files (reset by peer)");
  EXPECT_EQ(report.speed, "");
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
    const bool ends = state == 0 || (state >= 5 && state <= 12) || state == 14 || state == 15 || state == 18 ||
                      state == 19 || state >= 23;
    EXPECT_EQ(StateEndsJob(state), ends) << int(state);
  }
  EXPECT_TRUE(ElapsedTimerRuns(4));
  EXPECT_FALSE(ElapsedRestarts(4));
  EXPECT_FALSE(ElapsedTimerRuns(16));
}

TEST(ProgressTexts, Formats) {
  EXPECT_EQ(ProgressText(5, 0, true), "");
  EXPECT_EQ(ProgressText(300 * 1024 + 5, 1000 * 1024, true), "300 KB of 1000 KB (30%)");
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
  const auto result = measure.Measure(5120, 10000, 3500, 2000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->bytes_per_second, 2048);
  EXPECT_EQ(result->remaining_seconds, 2);
  const auto stalled = measure.Measure(5120, 10000, 6000, 2000);
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->bytes_per_second, 0);
  EXPECT_EQ(ClockText(stalled->remaining_seconds), "--:--:--");
  measure.Reset();
  EXPECT_FALSE(measure.Measure(6000, 10000, 9000, 2000));
}

TEST(ManifestRules, LanguageFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Lang\\IT\\", "IT"}, {"Data\\", ""}, {"", ""}, {"it\\x\\", ""}, {"C:\\Lang\\DE\\", "DE"}, {"Fonts\\EN", "EN"},
      {"locale\\de\\LC_MESSAGES", ""}, {"Lang\\It\\", ""}};
  for (const auto& [path, code] : cases) EXPECT_EQ(LanguageFolderOf(path), code) << path;
  EXPECT_TRUE(LanguagePasses("Data\\", ""));
  EXPECT_FALSE(LanguagePasses("Lang\\IT\\", ""));
  EXPECT_FALSE(LanguagePasses("Lang\\IT\\", "it"));
  EXPECT_TRUE(LanguagePasses("locale\\de\\LC_MESSAGES\\", ""));
  EXPECT_TRUE(LanguagePasses("locale\\de\\LC_MESSAGES\\", "GB"));
}

TEST(ManifestRules, DecimalValue) {
  // text, digits allowed, taken, value
  const std::vector<std::tuple<std::string, size_t, bool, int64_t>> cases = {
      {"0", 18, true, 0},           {"1765000000", 18, true, 1765000000},
      {"999999999999999999", 18, true, 999999999999999999}, {"1234567890123", 13, true, 1234567890123},
      {"12345678901234", 13, false, -1}, {"", 18, false, -1}, {"-1", 18, false, -1}, {"+1", 18, false, -1},
      {" 1", 18, false, -1},        {"1 ", 18, false, -1},  {"0x10", 18, false, -1}, {"1.5", 18, false, -1}};
  for (const auto& [text, digits, taken, expected] : cases) {
    int64_t value = -1;
    EXPECT_EQ(DecimalValue(text, digits, value), taken) << text;
    EXPECT_EQ(value, expected) << text;
  }
}

TEST(ManifestRules, FirstApplicationElementInDocumentOrder) {
  const std::string text =
      "<R><X><APPLICATION id=\"Other\"><F id=\".\"><f id=\"no\" crc=\"1\" sz=\"1\"/></F></APPLICATION>"
      "<Y><APPLICATION id=\"Korvane\"><F id=\".\"><f id=\"deep\" crc=\"1\" sz=\"1\"/></F></APPLICATION></Y></X>"
      "<APPLICATION id=\"Korvane\"><F id=\".\"><f id=\"late\" crc=\"1\" sz=\"1\"/></F></APPLICATION></R>";
  ManifestFilter filter;
  filter.app_name = "Korvane";
  std::vector<ManifestEntry> entries;
  EXPECT_EQ(ParseManifest(text, filter, nullptr, entries), "");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "deep");
}

TEST(FileTree, Encodings) {
  EXPECT_EQ(EncodeUrlPath("Fonts\\My Font#1+%.ttf"), "Fonts/My%20Font%231%2B%25.ttf");
  EXPECT_EQ(EncodeUrlPath("a*<b>\x01\xc3\xa9"), "a%2A%3Cb%3E%01%C3%A9");
  EXPECT_EQ(LocalRelative("Lang\\IT\\it.lng"), "Lang/IT/it.lng");
  for (const char* bad : {"", "..\\x", "a\\..\\..\\x", "\\etc\\passwd", "/etc/passwd", "a\\\\b", "a\\.\\b"}) {
    EXPECT_FALSE(IsContainedRelative(bad)) << bad;
  }
  EXPECT_TRUE(IsContainedRelative("Fonts\\a..b.ttf"));
}

TEST(FileTree, ForceFoldersAndRemoveTree) {
  ScratchDir dir;
  const std::string deep = dir.path() + "/a/b/c";
  EXPECT_TRUE(ForceFolders(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  WriteFile(deep + "/f.txt", "x");
  WriteFile(dir.path() + "/a/g.txt", "y");
  EXPECT_FALSE(ForceFolders(dir.path() + "/a/g.txt/sub"));
  EXPECT_TRUE(RemoveTree(dir.path() + "/a"));
  EXPECT_FALSE(Exists(dir.path() + "/a"));
  EXPECT_TRUE(RemoveTree(dir.path() + "/never"));
}

TEST(UpdateLog, AppendsAcrossRunsInANewFolder) {
  ScratchDir dir;
  const std::string path = dir.path() + "/new/folder/UpdateLog.txt";
  {
    std::vector<std::string> shown;
    KxLogger log(path, &shown);
    log.Write("Send: mNeedDownload");
    EXPECT_EQ(shown, std::vector<std::string>{"Send: mNeedDownload"});
  }
  { KxLogger quiet_run(path); }
  std::istringstream lines(ReadFile(path));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "Send: mNeedDownload");
  EXPECT_EQ(got[1], "[End]");
  EXPECT_EQ(got[2].rfind("Data = ", 0), 0u);
  EXPECT_GT(got[2].size(), 10u);
  EXPECT_EQ(got[3], "[End]");
  EXPECT_EQ(got[4].rfind("Data = ", 0), 0u);
  EXPECT_EQ(ReadFile(path).find('\r'), std::string::npos);
}

// An install journal as a killed run leaves it: "a" replaced (its previous
// copy kept), "b" new, and "c" not reached yet.
void LeaveInterruptedInstall(const std::string& app, bool committed) {
  WriteFile(app + "a", "new a");
  WriteFile(app + "a.tarvik-old", "old a");
  WriteFile(app + "b", "new b");
  WriteFile(app + "c", "old c");
  WriteFile(app + "Tmp/c", "new c");
  WriteFile(app + "Tmp/.install-journal", std::string("+ a\n- b\n+ c\n") + (committed ? "commit\n" : ""));
}

TEST(InstallRecovery, CommittedJournalIsFinishedAndAnUnfinishedOneUndone) {
  ScratchDir dir;
  const std::string app = dir.path() + "/";
  EXPECT_EQ(RecoverInterruptedInstall(app), "");

  LeaveInterruptedInstall(app, true);
  EXPECT_EQ(RecoverInterruptedInstall(app), "An interrupted installation was completed");
  EXPECT_EQ(ReadFile(app + "a"), "new a");
  EXPECT_EQ(ReadFile(app + "b"), "new b");
  EXPECT_FALSE(Exists(app + "a.tarvik-old"));
  EXPECT_FALSE(Exists(app + "Tmp"));

  LeaveInterruptedInstall(app, false);
  EXPECT_EQ(RecoverInterruptedInstall(app), "An interrupted installation was undone");
  EXPECT_EQ(ReadFile(app + "a"), "old a");
  EXPECT_FALSE(Exists(app + "b"));
  EXPECT_EQ(ReadFile(app + "c"), "old c");
  EXPECT_EQ(ReadFile(app + "Tmp/c"), "new c");
  EXPECT_FALSE(Exists(app + "Tmp/.install-journal"));
  EXPECT_EQ(RecoverInterruptedInstall(app), "");
}

TEST(UpdateLog, LivesBesideTheRunningProgram) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(UpdateLogPath(), (program.parent_path() / "UpdateLog.txt").string());
}

}  // namespace
}  // namespace tarvik::testing
