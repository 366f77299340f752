// The manifest's selection rules: language folders, decimal values and
// which application element is read.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "updater/release/manifest.h"

namespace tarvik::testing {
namespace {

using namespace updater;

TEST(ManifestRules, LanguageFolder) {
  // A language folder is two capital letters: "it" and "It" do not count, nor does the drive "C:".
  // The closing backslash may be missing, as in "Fonts\EN".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Lang\\IT\\", "IT"}, {"Data\\", ""}, {"", ""}, {"it\\x\\", ""}, {"C:\\Lang\\DE\\", "DE"}, {"Fonts\\EN", "EN"},
      {"locale\\de\\LC_MESSAGES", ""}, {"Lang\\It\\", ""}};
  for (const auto& [path, code] : cases) EXPECT_EQ(LanguageFolderOf(path), code) << path;
  EXPECT_TRUE(LanguagePasses("Data\\", ""));
  // An empty language keeps language folders out, and "it" does not match "IT". The locale folders
  // pass under either setting because they yield no code.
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
    // Starting at -1 shows that a refused text leaves the caller's value untouched.
    int64_t value = -1;
    EXPECT_EQ(DecimalValue(text, digits, value), taken) << text;
    EXPECT_EQ(value, expected) << text;
  }
}

TEST(ManifestRules, FirstApplicationElementInDocumentOrder) {
  // "deep" is nested further down but comes before "late" in the text, so a search that tried the
  // root's direct children first would pick the wrong one.
  const std::string text =
      "<R><X><APPLICATION id=\"Other\"><F id=\".\"><f id=\"no\" crc=\"1\" sz=\"1\"/></F></APPLICATION>"
      "<Y><APPLICATION id=\"Korvane\"><F id=\".\"><f id=\"deep\" crc=\"1\" sz=\"1\"/></F></APPLICATION></Y></X>"
      "<APPLICATION id=\"Korvane\"><F id=\".\"><f id=\"late\" crc=\"1\" sz=\"1\"/></F></APPLICATION></R>";
  ManifestFilter filter;
  filter.app_name = "Korvane";
  std::vector<ManifestEntry> entries;
  EXPECT_EQ(ParseManifest(text, filter, nullptr, entries), "");
  // One entry means that the second matching element is not merged in; the assertion also guards
  // the index below.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "deep");
}

}  // namespace
}  // namespace tarvik::testing
