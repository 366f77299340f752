// The registry layer over the real Windows registry: typed values in and
// out, texts as UTF-16 REG_SZ, refusals that leave the key unchanged, and
// machine-wide keys in the view of the build's own width. Each test works
// in a key of its own, removed afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"

namespace tarvik::platform {
namespace {

// Checks RegistryKey against the real registry by writing through it and reading back either
// through it or with direct Win32 calls. SetUp gives each test a path made of the process id and
// the test's name, so tests and parallel runs do not meet. RawValue bypasses the layer to show the
// stored type and text, and TearDown deletes the folder of this process under the current user and
// in both machine-wide views, whether or not the test made keys there.
class RegistryWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "Software\\TarvikTest" + std::to_string(::GetCurrentProcessId()) + "\\" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    const std::wstring parent = L"Software\\TarvikTest" + std::to_wstring(::GetCurrentProcessId());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, parent.c_str());
    // The machine-wide test may have written to either view, so both are cleared. Without
    // administrator rights the open with KEY_ALL_ACCESS fails and that view is skipped.
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      HKEY software = nullptr;
      if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
        ::RegDeleteTreeW(software, parent.substr(9).c_str());
        ::RegCloseKey(software);
      }
    }
  }

  // Widening char by char is right only for ASCII, which the path is: fixed text, digits and a
  // test name that is a C++ identifier.
  std::wstring WidePath() const { return std::wstring(path_.begin(), path_.end()); }

  // The raw value as the system stores it.
  bool RawValue(HKEY root, REGSAM view, const wchar_t* name, DWORD& type, std::wstring& text) const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, WidePath().c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    wchar_t buffer[256] = {};
    // One character is held back: a REG_SZ may be stored without its zero, and the zero-filled
    // buffer then still ends the text. That leaves room for 255 characters.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    const LONG result = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    text.assign(buffer);
    return result == ERROR_SUCCESS;
  }

  std::string path_;
};

TEST_F(RegistryWin32, KeepsTextsAndNumbersApart) {
  // Open must not create the key; only Create below does.
  EXPECT_FALSE(RegistryKey::Open(Hive::kCurrentUser, path_));
  auto key = RegistryKey::Create(Hive::kCurrentUser, path_);
  ASSERT_TRUE(key);
  // 0x10001 needs more than 16 bits, so a value cut to 16 bits would come back as 1.
  ASSERT_TRUE(key->WriteValues({{"ComPort", std::string("COM7")}, {"LogEnabled", uint32_t{0x10001}}}));

  const auto again = RegistryKey::Open(Hive::kCurrentUser, path_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ReadString("comport"), "COM7");  // names ignore case, as in the registry
  EXPECT_EQ(again->ReadDword("LogEnabled"), 0x10001u);
  // A typed read of the other type yields nothing; it does not convert.
  EXPECT_FALSE(again->ReadDword("ComPort"));
  EXPECT_FALSE(again->ReadString("LogEnabled"));
  EXPECT_FALSE(again->Read("Missing"));

  DWORD type = 0;
  std::wstring raw;
  ASSERT_TRUE(RawValue(HKEY_CURRENT_USER, 0, L"ComPort", type, raw));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(raw, L"COM7");
}

TEST_F(RegistryWin32, StoresTextsAsUtf16) {
  auto key = RegistryKey::Create(Hive::kCurrentUser, path_);
  ASSERT_TRUE(key);
  // The ö is two bytes in UTF-8 and one UTF-16 unit; the car is four bytes and becomes the
  // surrogate pair D83D DE97.
  const std::string folder = "C:\\Programme\\K\xC3\xB6rvane \xF0\x9F\x9A\x97\\";  // ö and a car beyond U+FFFF
  ASSERT_TRUE(key->WriteString("Directory", folder));
  EXPECT_EQ(key->ReadString("Directory"), folder);

  DWORD type = 0;
  std::wstring raw;
  ASSERT_TRUE(RawValue(HKEY_CURRENT_USER, 0, L"Directory", type, raw));
  EXPECT_EQ(raw, L"C:\\Programme\\K\u00F6rvane \U0001F697\\");
}

TEST_F(RegistryWin32, RefusedTextsChangeNothing) {
  auto key = RegistryKey::Create(Hive::kCurrentUser, path_);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->WriteString("Mac", "00:11:22:33:44:55"));
  // Line feed, carriage return, an embedded zero and a lone 0xE9, which is not UTF-8. The length 3
  // is needed because the constructor would otherwise stop at the zero.
  for (const std::string& bad :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("caf\xE9")}) {
    // The acceptable value stands first, so a layer that wrote values one by one would already
    // have changed Mac before it refused Language.
    EXPECT_FALSE(key->WriteValues({{"Mac", std::string("66:77:88:99:AA:BB")}, {"Language", bad}}));
    EXPECT_EQ(key->ReadString("Mac"), "00:11:22:33:44:55");
    EXPECT_FALSE(key->Read("Language"));
  }
}

TEST_F(RegistryWin32, OtherValueTypesReadAsMissing) {
  auto key = RegistryKey::Create(Hive::kCurrentUser, path_);
  ASSERT_TRUE(key);
  HKEY raw = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, WidePath().c_str(), 0, KEY_SET_VALUE, &raw), ERROR_SUCCESS);
  const BYTE bytes[3] = {1, 2, 3};
  ::RegSetValueExW(raw, L"Binary", 0, REG_BINARY, bytes, sizeof bytes);
  // Four characters, 8 bytes: the reader has to take the length from the stored size, not from a
  // terminator.
  const wchar_t unterminated[] = {L'C', L'O', L'M', L'2'};  // stored without its zero
  ::RegSetValueExW(raw, L"ComPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), sizeof unterminated);
  ::RegCloseKey(raw);

  EXPECT_FALSE(key->Read("Binary"));
  EXPECT_EQ(key->ReadString("ComPort"), "COM2");
}

TEST_F(RegistryWin32, MachineKeysLieInTheViewOfTheBuildsWidth) {
  auto key = RegistryKey::Create(Hive::kLocalMachine, path_);
  if (!key) GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE (not an administrator)";
  ASSERT_TRUE(key->WriteString("FunctionLibrary", "C:\\Korvane\\Tarvik_32.dll"));

  // The pointer size tells the build's width: 4 bytes means the 32-bit view is its own.
  const REGSAM own = sizeof(void*) == 4 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  const REGSAM other = sizeof(void*) == 4 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  DWORD type = 0;
  std::wstring raw;
  EXPECT_TRUE(RawValue(HKEY_LOCAL_MACHINE, own, L"FunctionLibrary", type, raw));
  EXPECT_EQ(raw, L"C:\\Korvane\\Tarvik_32.dll");
  EXPECT_FALSE(RawValue(HKEY_LOCAL_MACHINE, other, L"FunctionLibrary", type, raw));
}

TEST_F(RegistryWin32, PathsThatNameNoKeyAreRefused) {
  // Software itself exists, so its refused Open comes from the path rule, not from a missing key.
  for (const char* path : {"Software", "", "Software\\", "Software\\\\Korvane", "Software\\a/b"}) {
    EXPECT_FALSE(RegistryKey::Create(Hive::kCurrentUser, path)) << path;
    EXPECT_FALSE(RegistryKey::Open(Hive::kCurrentUser, path)) << path;
  }
}

}  // namespace
}  // namespace tarvik::platform
