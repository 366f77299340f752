// The generated setup run as a program: it installs a tree identical to the
// release (files, folders, modes), lists its content, and refuses a
// truncated, corrupted, path-escaping or self-contradicting setup, and a
// target that holds links, foreign files or too little room, without writing
// anything; a write that fails midway leaves the target as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "tests/support/command_output.h"
#include "tests/updater/update_test_support.h"
#include "updater/setup/setup_record.h"

namespace tarvik::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs `setup` with `arguments`, HOME and XDG_DATA_HOME below `home`.
Outcome RunSetup(const std::string& setup, const std::string& arguments, const std::string& home) {
  const std::string command = "env HOME='" + home + "' XDG_DATA_HOME='" + home + "/data' '" + setup + "' " +
                              arguments + " 2>&1";
  Outcome outcome;
  outcome.status = RunCommand(command, outcome.output);
  return outcome;
}

// Every file and folder below `root` with its mode and content.
std::map<std::string, std::pair<unsigned, std::string>> Tree(const std::string& root) {
  std::map<std::string, std::pair<unsigned, std::string>> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info;
    ::lstat(entry.path().c_str(), &info);
    const std::string name = entry.path().string().substr(root.size());
    tree[name] = {info.st_mode, S_ISREG(info.st_mode) ? ReadFile(entry.path().string()) : ""};
  }
  return tree;
}

// A setup built by hand: the template, one block holding `zip_bytes`, the
// record (naming `wizard`) and the trailer.
std::string HandMadeSetup(const std::string& zip_bytes, const std::string& wizard = "") {
  const std::string program = ReadFile(SetupTemplate());
  updater::SetupRecord record;
  record.product = "Korvane";
  record.wizard_path = wizard;
  record.blocks = {{static_cast<uint32_t>(program.size()), static_cast<uint32_t>(zip_bytes.size())}};
  std::string failure;
  return program + zip_bytes + updater::EncodeSetupRecord(record, failure) +
         updater::EncodeSetupTrailer(static_cast<uint32_t>(program.size() + zip_bytes.size()));
}

// A zip with the entries `names` in that order (names ending in "/" are
// folders), each of `mode` (file kind included) when it is given.
std::string ZipOf(const std::string& folder, const std::vector<std::string>& names, uint32_t mode = 0) {
  const std::string path = folder + "/hand.zip";
  std::filesystem::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  static const char kContent[] = "escaped";
  for (const std::string& name : names) {
    const zip_int64_t index =
        name.back() == '/' ? zip_dir_add(zip, name.c_str(), 0)
                           : zip_file_add(zip, name.c_str(), zip_source_buffer(zip, kContent, sizeof kContent - 1, 0), 0);
    if (mode != 0) zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  zip_close(zip);
  return ReadFile(path);
}

std::string ZipWith(const std::string& folder, const std::string& name, uint32_t mode) {
  return ZipOf(folder, {name}, mode);
}

void WriteProgram(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  ::chmod(path.c_str(), 0755);
}

class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {{"Korvane", Noise(700'000, 1)},
              {"Data\\base.cry", Noise(2'300'000, 2)},
              {"Data\\Deep\\notes.txt", std::string(50'000, 'n')},
              {"readme.txt", "read me"}};
    PublishInstalled(site_, files_);
    ::chmod((site_.app() + "Korvane").c_str(), 0750);
    ::chmod((site_.app() + "readme.txt").c_str(), 0600);
  }

  // The installation folder less the check job's own scratch folder.
  std::map<std::string, std::pair<unsigned, std::string>> ReleaseTree() const {
    const std::string app = site_.app();
    auto tree = Tree(app.substr(0, app.size() - 1));
    for (auto it = tree.begin(); it != tree.end();) {
      it = it->first.rfind("/Tmp", 0) == 0 ? tree.erase(it) : std::next(it);
    }
    EXPECT_EQ(tree.size(), 6u);  // 4 files, 2 folders
    return tree;
  }

  UpdateSite site_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(SetupProgram, InstallsATreeIdenticalToTheRelease) {
  const std::string setup = GenerateSetup(site_, SetupTemplate(), "1.15");
  ASSERT_FALSE(setup.empty());
  const std::string home = site_.scratch() + "/home";
  const Outcome listed = RunSetup(setup, "--list", home);
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("Data/Deep/notes.txt"), std::string::npos);
  EXPECT_FALSE(Exists(home + "/data/Korvane"));

  const Outcome installed = RunSetup(setup, "--desktop-entry", home);
  ASSERT_EQ(installed.status, 0) << installed.output;
  const auto release = ReleaseTree();
  EXPECT_TRUE(Tree(home + "/data/Korvane") == release);
  const std::string entry = ReadFile(home + "/data/applications/Korvane.desktop");
  EXPECT_NE(entry.find("Exec=\"" + home + "/data/Korvane/Korvane\""), std::string::npos) << entry;

  const std::string chosen = site_.scratch() + "/chosen place";
  ASSERT_EQ(RunSetup(setup, "--target '" + chosen + "'", home).status, 0);
  EXPECT_TRUE(Tree(chosen) == release);
}

TEST_F(SetupProgram, DamagedOrEscapingSetupsAreRefusedWithNothingWritten) {
  const std::string setup = GenerateSetup(site_, SetupTemplate(), "1.15");
  ASSERT_FALSE(setup.empty());
  const std::string whole = ReadFile(setup);
  const std::string program = ReadFile(SetupTemplate());
  std::string corrupted = whole;
  corrupted[program.size() + 1'000'000] ^= 0x55;
  std::string bad_trailer = whole;
  bad_trailer[bad_trailer.size() - 1] = 0x7F;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated", whole.substr(0, whole.size() - 5000)},
      {"cut inside the record", whole.substr(0, whole.size() - 1)},
      {"corrupted block", corrupted},
      {"trailer pointing elsewhere", bad_trailer},
      {"entry with ..", HandMadeSetup(ZipWith(site_.scratch(), "../escaped.txt", S_IFREG | 0644))},
      {"absolute entry", HandMadeSetup(ZipWith(site_.scratch(), "/tmp/escaped.txt", S_IFREG | 0644))},
      {"link entry", HandMadeSetup(ZipWith(site_.scratch(), "link", S_IFLNK | 0777))},
      {"file, then a folder of its name", HandMadeSetup(ZipOf(site_.scratch(), {"ok.txt", "a", "a/"}))},
      {"folder, then a file of its name", HandMadeSetup(ZipOf(site_.scratch(), {"a/", "ok.txt", "a"}))},
      {"file with a file below it", HandMadeSetup(ZipOf(site_.scratch(), {"ok.txt", "a", "a/b"}))},
      {"wizard outside the installation",
       HandMadeSetup(ZipOf(site_.scratch(), {"ok.txt"}), "../../../../usr/bin/xterm")},
      {"wizard at an absolute path", HandMadeSetup(ZipOf(site_.scratch(), {"ok.txt"}), "/usr/bin/xterm")},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const std::string path = site_.scratch() + "/bad-setup";
    WriteProgram(path, bytes);
    const std::string target = site_.scratch() + "/target";
    const Outcome outcome = RunSetup(path, "--target '" + target + "'", site_.scratch() + "/home");
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("refused"), std::string::npos) << outcome.output;
    EXPECT_FALSE(Exists(target));
    EXPECT_FALSE(Exists(site_.scratch() + "/escaped.txt"));
    if (outcome.output.find("damaged") == std::string::npos) {
      EXPECT_EQ(RunSetup(path, "--list", site_.scratch() + "/home").status, 1) << "listed despite the refusal";
    }
  }
}

// Over an installation of the same setup whose files now hold "old": a
// target the setup must not write into is refused before anything is
// written, and a write that fails midway puts everything back. For root
// the midway failure is a real full disk (a tmpfs whose inodes run out
// after two new files); for other users a folder they cannot write into.
// The target stays byte for byte as it was, and so does what lies outside.
TEST_F(SetupProgram, ATargetItMustNotWriteIntoOrAFailedWriteLeavesEverythingAsItWas) {
  const std::string setup = GenerateSetup(site_, SetupTemplate(), "1.15");
  ASSERT_FALSE(setup.empty());
  const std::string home = site_.scratch() + "/home";
  const std::string target = site_.scratch() + "/installed";
  const std::string outside = site_.scratch() + "/outside";
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string reason;
    bool small_disk = false;
  };
  const std::vector<Case> cases = {
      {"a link to a folder outside",
       [&] {
         std::filesystem::remove_all(target + "/Data/Deep");
         std::filesystem::create_directory_symlink(outside, target + "/Data/Deep");
       },
       "Data/Deep in the target is a link"},
      {"a file with a second name outside",
       [&] {
         std::filesystem::remove(target + "/readme.txt");
         std::filesystem::create_hard_link(outside + "/kept.txt", target + "/readme.txt");
       },
       "has another name elsewhere"},
      {"a folder in place of a file",
       [&] {
         std::filesystem::remove(target + "/readme.txt");
         std::filesystem::create_directory(target + "/readme.txt");
       },
       "readme.txt in the target is not a plain file"},
      {"a write failing midway", [&] { ::chmod((target + "/Data/Deep").c_str(), 0555); },
       root ? std::strerror(ENOSPC) : std::strerror(EACCES), root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    std::filesystem::remove_all(outside);
    WriteFile(outside + "/kept.txt", "outside");
    std::filesystem::create_directory(target);
    if (c.small_disk) {
      ASSERT_EQ(::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,nr_inodes=9"), 0)
          << std::strerror(errno);
    }
    ASSERT_EQ(RunSetup(setup, "--target '" + target + "'", home).status, 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
      if (entry.is_regular_file()) WriteFile(entry.path().string(), "old");
    }
    c.prepare();
    const auto before = Tree(target);
    const auto outside_before = Tree(outside);
    const Outcome outcome = RunSetup(setup, "--target '" + target + "'", home);
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find(c.reason), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("nothing was installed"), std::string::npos) << outcome.output;
    EXPECT_TRUE(Tree(target) == before) << "the target changed";
    EXPECT_TRUE(Tree(outside) == outside_before) << "a file outside the target changed";
    ::chmod((target + "/Data/Deep").c_str(), 0755);
    if (c.small_disk) ::umount2(target.c_str(), MNT_DETACH);
  }
}

// A target that is a file, and (root only) a disk too small: refused before
// anything is written, each with its reason.
TEST_F(SetupProgram, ATargetThatIsAFileOrTooSmallIsRefusedAndSaysWhy) {
  const std::string setup = GenerateSetup(site_, SetupTemplate(), "1.15");
  ASSERT_FALSE(setup.empty());
  const std::string home = site_.scratch() + "/home";
  const std::string file = site_.scratch() + "/a file";
  WriteFile(file, "mine");
  Outcome outcome = RunSetup(setup, "--target '" + file + "'", home);
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("The target " + file + " exists and is not a folder"), std::string::npos)
      << outcome.output;
  EXPECT_EQ(ReadFile(file), "mine");

  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string disk = site_.scratch() + "/disk";
  std::filesystem::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1048576"), 0) << std::strerror(errno);
  outcome = RunSetup(setup, "--target '" + disk + "/Korvane'", home);
  ::umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("Not enough free space in " + disk + ": the installation needs 2.9 MiB, 1.0 MiB are free"),
            std::string::npos)
      << outcome.output;
}

TEST(SetupProgramArguments, HelpAndUnknownArguments) {
  const Outcome help = RunSetup(SetupTemplate(), "--help", "/nonexistent");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--target DIR"), std::string::npos);
  const Outcome unknown = RunSetup(SetupTemplate(), "--frobnicate", "/nonexistent");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.output.find("unknown argument"), std::string::npos);
  // The bare template carries no release.
  const Outcome bare = RunSetup(SetupTemplate(), "--target /nonexistent/x", "/nonexistent");
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.output.find("damaged or incomplete"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::testing
