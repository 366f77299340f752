// The install room's parts on real folders: path and URL encodings,
// folder creation and removal, and the recovery of an install a killed
// run left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/updater/update_test_support.h"
#include "updater/install/file_tree.h"
#include "updater/install/install_transaction.h"

namespace tarvik::testing {
namespace {

using namespace updater;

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

}  // namespace
}  // namespace tarvik::testing
