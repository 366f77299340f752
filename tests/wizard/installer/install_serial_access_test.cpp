// The access installer script beside the wizard, run for real with --root
// pointing into a scratch folder: the udev rule it writes, a second run
// replacing it, and its handling of bad arguments. The real /etc is never
// touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/command_output.h"
#include "tests/support/scratch_dir.h"
#include "tests/wizard/wizard_test_paths.h"

namespace korvane {
namespace {

struct ScriptRun {
  int status;
  std::string output;
};

ScriptRun Installer(const std::string& arguments) {
  const std::string command =
      "'" + testing::ProgramFolder() + "/CP210x_VCP_Linux/install-serial-access' " + arguments + " 2>&1";
  std::string output;
  const int status = tarvik::testing::RunCommand(command, output);
  return {status, output};
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(InstallSerialAccess, WritesTheUdevRuleIntoTheGivenRoot) {
  tarvik::testing::ScratchDir root;
  const std::string rule = root.path() + "/etc/udev/rules.d/70-korvane-cp210x.rules";
  for (int run = 0; run < 2; ++run) {
    const ScriptRun result = Installer("--root '" + root.path() + "'");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(FileText(rule),
              "# Written by Korvane's install-serial-access: CP210x USB-to-serial bridges\n"
              "# (the pass-thru VCI's USB port) open to the user at the seat.\n"
              "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"ea60\", MODE=\"0660\", "
              "TAG+=\"uaccess\"\n");
    struct stat info {};
    ASSERT_EQ(::stat(rule.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(root.path() + "/etc/udev/rules.d")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// The package installs the rule itself; then nothing is asked or written.
TEST(InstallSerialAccess, SaysSoWhenThePackageInstalledTheRule) {
  for (const char* folder : {"/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
    tarvik::testing::ScratchDir root;
    std::filesystem::create_directories(root.path() + folder);
    const std::string packaged = root.path() + folder + "/70-korvane-cp210x.rules";
    std::ofstream(packaged) << "# packaged\n"
                               "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"ea60\", "
                               "MODE=\"0660\", TAG+=\"uaccess\"\n";
    const ScriptRun result = Installer("--root '" + root.path() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("already in place: " + packaged), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/etc/udev")) << folder;
  }
  // A file of that name holding another rule does not count.
  tarvik::testing::ScratchDir root;
  std::filesystem::create_directories(root.path() + "/lib/udev/rules.d");
  std::ofstream(root.path() + "/lib/udev/rules.d/70-korvane-cp210x.rules") << "# emptied by hand\n";
  EXPECT_EQ(Installer("--root '" + root.path() + "'").status, 0);
  EXPECT_TRUE(std::filesystem::exists(root.path() + "/etc/udev/rules.d/70-korvane-cp210x.rules"));
}

TEST(InstallSerialAccess, ArgumentErrorsAndHelp) {
  EXPECT_EQ(Installer("--help").status, 0);
  EXPECT_NE(Installer("--help").output.find("Usage: install-serial-access"), std::string::npos);
  const ScriptRun unknown = Installer("--bogus");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.output.find("unknown argument '--bogus'"), std::string::npos);
  EXPECT_EQ(Installer("--root").status, 2);
}

}  // namespace
}  // namespace korvane
