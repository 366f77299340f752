// The machine-wide J2534 registration as J2534 applications read it.

#include "wizard/settings/pass_thru_registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/file_text.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"

namespace tarvik::settings {
namespace {

using testing::PrivateSettings;
using testing::ReadFileText;
using testing::ScratchDir;

constexpr char kRegistration[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PassThruSupport.04.04\\Quorbin RX441X]\n"
    "\"FunctionLibrary\"=\"/opt/korvane/libTarvik_32.so\"\n"
    "\"ConfigApplication\"=\"/opt/korvane/Korvane\"\n"
    "\"Vendor\"=\"Quorbin\"\n"
    "\"Name\"=\"RX4410/RX4411\"\n"
    "\"CAN_PS\"=dword:00000001\n"
    "\"CAN\"=dword:00000001\n"
    "\"ISO15765\"=dword:00000001\n"
    "\"ISO15765_PS\"=dword:00000001\n"
    "\"ISO9141\"=dword:00000001\n"
    "\"ISO9141_PS\"=dword:00000001\n"
    "\"ISO14230\"=dword:00000001\n"
    "\"ISO14230_PS\"=dword:00000001\n";

TEST(RegisterPassThru, WritesTheRegistrationValuesInOrder) {
  PrivateSettings settings;
  EXPECT_EQ(RegisterPassThru("/opt/korvane/libTarvik_32.so", "/opt/korvane/Korvane"), Registration::kWritten);
  EXPECT_EQ(ReadFileText(settings.RegistrationFile()), kRegistration);
  // The next start finds it naming the same library.
  EXPECT_EQ(RegisterPassThru("/opt/korvane/libTarvik_32.so", "/opt/korvane/Korvane"), Registration::kInPlace);
  EXPECT_EQ(ReadFileText(settings.RegistrationFile()), kRegistration);
}

// A registration naming the library (a packaged one, which the package
// manager owns) is not rewritten, whatever else it holds; one naming
// another library (an installation that moved) is.
TEST(RegisterPassThru, LeavesARegistrationOfTheSameLibraryAlone) {
  PrivateSettings settings;
  ASSERT_EQ(RegisterPassThru("/usr/lib/korvane/libTarvik_32.so", "/usr/bin/korvane"), Registration::kWritten);
  const std::string packaged = ReadFileText(settings.RegistrationFile());
  const struct {
    const char* library;
    Registration result;
    bool rewritten;
  } cases[] = {
      {"/usr/lib/korvane/libTarvik_32.so", Registration::kInPlace, false},
      {"/usr/lib/korvane/libTarvik_32_int32.so", Registration::kWritten, true},
      {"/opt/korvane/libTarvik_32.so", Registration::kWritten, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    std::ofstream(settings.RegistrationFile()) << packaged;
    EXPECT_EQ(RegisterPassThru(c.library, "/usr/lib/korvane/Korvane"), c.result);
    const std::string after = ReadFileText(settings.RegistrationFile());
    EXPECT_EQ(after != packaged, c.rewritten) << after;
    if (c.rewritten) {
      EXPECT_NE(after.find(std::string("\"FunctionLibrary\"=\"") + c.library + "\""), std::string::npos);
    }
  }
  // The same file under another name (a link to it) is the same library.
  ScratchDir folder;
  const std::string library = folder.path() + "/libTarvik_32.so";
  std::ofstream(library) << "library";
  std::filesystem::create_symlink(library, folder.path() + "/link.so");
  ASSERT_EQ(RegisterPassThru(library, "/opt/korvane/Korvane"), Registration::kWritten);
  EXPECT_EQ(RegisterPassThru(folder.path() + "/link.so", "/opt/korvane/Korvane"), Registration::kInPlace);
}

TEST(RegisterPassThru, RefusedWhenTheMachineFolderCannotBeWritten) {
  PrivateSettings settings;
  settings.MakeMachineFolderUnwritable();
  EXPECT_EQ(RegisterPassThru("/opt/korvane/libTarvik_32.so", "/opt/korvane/Korvane"), Registration::kNotWritten);
}

}  // namespace
}  // namespace tarvik::settings
