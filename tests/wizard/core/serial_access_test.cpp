// Finding the CP210x access rule that the Debian package installs, in a
// scratch root: either packaged folder counts, the wizard's own /etc rule
// and a folder of that name do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch_dir.h"
#include "wizard/core/serial_access.h"

namespace korvane {
namespace {

TEST(PackagedSerialAccessRule, FoundInEitherPackagedFolderOnly) {
  const struct {
    const char* folder;
    bool as_folder;
    bool found;
  } cases[] = {
      {"/lib/udev/rules.d", false, true},
      {"/usr/lib/udev/rules.d", false, true},
      {"/etc/udev/rules.d", false, false},
      {"/lib/udev/rules.d", true, false},
  };
  for (const auto& c : cases) {
    tarvik::testing::ScratchDir root;
    const std::string path = root.path() + c.folder + "/70-korvane-cp210x.rules";
    std::filesystem::create_directories(c.as_folder ? path : root.path() + c.folder);
    if (!c.as_folder) std::ofstream(path) << "rule\n";
    EXPECT_EQ(PackagedSerialAccessRule(root.path()), c.found ? path : std::string()) << c.folder;
  }
  tarvik::testing::ScratchDir empty;
  EXPECT_EQ(PackagedSerialAccessRule(empty.path()), "");
}

}  // namespace
}  // namespace korvane
