// The machine-wide J2534 registration as J2534 applications read it.

#include "wizard/settings/pass_thru_registration.h"

#include <gtest/gtest.h>

#include "tests/support/file_text.h"
#include "tests/support/private_settings.h"

namespace tarvik::settings {
namespace {

using testing::PrivateSettings;
using testing::ReadFileText;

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
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(RegisterPassThru("/opt/korvane/libTarvik_32.so", "/opt/korvane/Korvane"));
    EXPECT_EQ(ReadFileText(settings.RegistrationFile()), kRegistration) << "written again at every start";
  }
}

TEST(RegisterPassThru, RefusedWhenTheMachineFolderCannotBeWritten) {
  PrivateSettings settings;
  settings.MakeMachineFolderUnwritable();
  EXPECT_FALSE(RegisterPassThru("/opt/korvane/libTarvik_32.so", "/opt/korvane/Korvane"));
}

}  // namespace
}  // namespace tarvik::settings
