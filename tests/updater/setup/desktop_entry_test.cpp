// The desktop entry a setup writes: whatever characters the installation
// folder has, a desktop environment reads the wizard's path back from Exec;
// a folder or caption that would break the entry's lines is refused.
#include "updater/setup/setup_template/desktop_entry.h"

#include <gtest/gtest.h>

#include "tests/updater/desktop_exec.h"

namespace tarvik::testing {
namespace {

updater::SetupRecord Record(const std::string& caption) {
  updater::SetupRecord record;
  record.product = "Korvane";
  record.caption = caption;
  record.wizard_path = "Korvane";
  return record;
}

TEST(DesktopEntry, ExecNamesTheWizardWhateverTheFolderHolds) {
  for (const std::string target : {"/home/ann/.local/share/Korvane", "/home/ann/Work shop/Korvane",
                                   "/srv/\"quoted\" $HOME `cmd` 100% back\\slash"}) {
    SCOPED_TRACE(target);
    std::string failure;
    const std::string text = setup::DesktopEntryText(Record("Korvane 1.001"), target, failure);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(ExecArguments(DesktopValue(text, "Exec")), std::vector<std::string>{target + "/Korvane"});
    EXPECT_EQ(DesktopString(DesktopValue(text, "Path")), target);
    EXPECT_EQ(DesktopValue(text, "Name"), "Korvane 1.001");
    // As the package's entry: a comment, and the icon the setup installs
    // under the product's name.
    EXPECT_EQ(DesktopValue(text, "Comment"), "Set up the J2534 pass-thru vehicle communication interface and test it");
    EXPECT_EQ(DesktopValue(text, "Icon"), "Korvane");
  }
  EXPECT_NE(setup::DesktopIconSvg().find("<svg"), std::string_view::npos);
  EXPECT_TRUE(setup::DesktopIconSvg().ends_with("</svg>\n"));
}

TEST(DesktopEntry, RefusesWhatWouldBreakTheEntry) {
  const std::vector<std::pair<std::string, updater::SetupRecord>> cases = {
      {"relative", Record("Korvane")},
      {"/home/ann/line\nExec=other", Record("Korvane")},
      {"/home/ann/Korvane", Record("Korvane\nExec=other")},
      {"/home/ann/Korvane", [] {
         updater::SetupRecord record = Record("Korvane");
         record.product = "Korvane\nExec=other";
         return record;
       }()},
  };
  for (const auto& [target, record] : cases) {
    SCOPED_TRACE(target);
    std::string failure;
    EXPECT_EQ(setup::DesktopEntryText(record, target, failure), "");
    EXPECT_NE(failure, "");
  }
}

}  // namespace
}  // namespace tarvik::testing
