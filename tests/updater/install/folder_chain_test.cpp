// The folder chain on real folders: the same answers as the path walk of
// `LinkOnPath` for every layout, one look per folder for the files of one
// folder, and a folder swapped for a link after its check never followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/updater/update_test_support.h"
#include "updater/install/file_tree.h"
#include "updater/install/folder_chain.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using updater::FolderChain;

std::string ReadThrough(FolderChain& chain, const std::string& relative) {
  const int fd = chain.Open(relative, O_RDONLY);
  if (fd < 0) return "(none)";
  char buffer[64];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got < 0 ? "(unreadable)" : std::string(buffer, static_cast<size_t>(got));
}

// An installation with a link at each kind of place: a folder, a file, a
// folder deeper down, and a file where a folder is looked for.
class FolderChainLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/app/";
    WriteFile(root_ + "a.txt", "a");
    WriteFile(root_ + "Fonts/f.ttf", "f");
    WriteFile(root_ + "Data/Deep/d.bin", "d");
    WriteFile(dir_.path() + "/outside/x.txt", "outside");
    ASSERT_EQ(::symlink((dir_.path() + "/outside").c_str(), (root_ + "Linked").c_str()), 0);
    ASSERT_EQ(::symlink((dir_.path() + "/outside").c_str(), (root_ + "Data/Deep/Inner").c_str()), 0);
    ASSERT_EQ(::symlink((dir_.path() + "/outside/x.txt").c_str(), (root_ + "Fonts/g.ttf").c_str()), 0);
  }
  ScratchDir dir_;
  std::string root_;
};

TEST_F(FolderChainLayout, AnswersAsThePathWalkDoes) {
  const std::vector<std::string> paths = {
      "a.txt", "Fonts/f.ttf", "Fonts/g.ttf", "Linked", "Linked/x.txt", "Linked/y/z.txt", "Data/Deep/d.bin",
      "Data/Deep/Inner/x.txt", "Data/Deep/Inner", "a.txt/below", "Missing/m.txt", "Missing", "Tmp/",
      "Fonts/f.ttf", "Data//Deep/d.bin", "Linked/", ""};
  FolderChain chain(root_);
  for (const std::string& relative : paths) {
    EXPECT_EQ(chain.LinkOnPath(relative), updater::LinkOnPath(root_, relative)) << relative;
  }
  // The same answers once more with every folder already held.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    EXPECT_EQ(chain.LinkOnPath(*it), updater::LinkOnPath(root_, *it)) << *it;
  }
  EXPECT_NE(chain.LinkOnPath("Data/Deep/Inner/x.txt").find("Data/Deep/Inner is a symbolic link"), std::string::npos);
}

TEST_F(FolderChainLayout, OpensAndRemovesOnlyWhatNoLinkLeadsTo) {
  FolderChain chain(root_);
  EXPECT_EQ(ReadThrough(chain, "Data/Deep/d.bin"), "d");
  EXPECT_EQ(ReadThrough(chain, "a.txt"), "a");
  EXPECT_EQ(chain.Open("Linked/x.txt", O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(chain.Open("Fonts/g.ttf", O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(chain.Open("Missing/m.txt", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(chain.Remove("Linked/x.txt"));
  EXPECT_EQ(ReadFile(dir_.path() + "/outside/x.txt"), "outside");
  EXPECT_TRUE(chain.Remove("Fonts/g.ttf"));  // the link itself goes, never what it points at
  EXPECT_FALSE(fs::is_symlink(root_ + "Fonts/g.ttf"));
  EXPECT_EQ(ReadFile(dir_.path() + "/outside/x.txt"), "outside");
  EXPECT_TRUE(chain.Remove("Fonts/f.ttf"));
  EXPECT_FALSE(Exists(root_ + "Fonts/f.ttf"));
}

// The race the path walk leaves open: a folder checked, then swapped for a
// link before the file below it is opened. The chain opens through the
// folder it checked, which now lies elsewhere, and never through the link.
TEST_F(FolderChainLayout, FolderSwappedForALinkAfterItsCheckIsNotFollowed) {
  FolderChain chain(root_);
  ASSERT_EQ(chain.LinkOnPath("Data/Deep/d.bin"), "");
  fs::rename(root_ + "Data", dir_.path() + "/moved");
  WriteFile(dir_.path() + "/bait/Deep/d.bin", "bait");
  ASSERT_EQ(::symlink((dir_.path() + "/bait").c_str(), (root_ + "Data").c_str()), 0);
  EXPECT_EQ(ReadThrough(chain, "Data/Deep/d.bin"), "d");
  EXPECT_TRUE(chain.Remove("Data/Deep/d.bin"));
  EXPECT_EQ(ReadFile(dir_.path() + "/bait/Deep/d.bin"), "bait");
  EXPECT_FALSE(Exists(dir_.path() + "/moved/Deep/d.bin"));
  // A chain that looks afresh meets the link.
  FolderChain fresh(root_);
  EXPECT_NE(fresh.LinkOnPath("Data/Deep/d.bin").find("Data is a symbolic link"), std::string::npos);
  EXPECT_EQ(fresh.Open("Data/Deep/d.bin", O_RDONLY), -1);
}

TEST_F(FolderChainLayout, MakesMissingFoldersButNeverThroughALinkOrAFile) {
  FolderChain chain(root_);
  EXPECT_EQ(chain.LinkOnPath("Tmp/New/Deeper/n.bin"), "");  // missing levels end the walk
  EXPECT_TRUE(chain.MakeFolders("Tmp/New/Deeper"));
  EXPECT_TRUE(fs::is_directory(root_ + "Tmp/New/Deeper"));
  const int fd = chain.Open("Tmp/New/Deeper/n.bin", O_WRONLY | O_CREAT | O_APPEND, 0640);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info;
  ASSERT_EQ(::stat((root_ + "Tmp/New/Deeper/n.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);
  EXPECT_TRUE(chain.MakeFolders("Fonts"));  // one that exists stays as it is
  EXPECT_TRUE(Exists(root_ + "Fonts/f.ttf"));
  EXPECT_FALSE(chain.MakeFolders("Linked/Sub"));
  EXPECT_FALSE(Exists(dir_.path() + "/outside/Sub"));
  EXPECT_FALSE(chain.MakeFolders("a.txt/Sub"));
  EXPECT_EQ(chain.MakeFolders("Data/Deep"), updater::ForceFolders(root_ + "Data/Deep"));
}

TEST(FolderChain, AMissingRootHoldsNothing) {
  ScratchDir dir;
  FolderChain chain(dir.path() + "/never/");
  EXPECT_EQ(chain.LinkOnPath("a/b.txt"), "");
  EXPECT_EQ(chain.Open("a/b.txt", O_RDONLY), -1);
  EXPECT_FALSE(chain.Remove("a/b.txt"));
}

}  // namespace
}  // namespace tarvik::testing
