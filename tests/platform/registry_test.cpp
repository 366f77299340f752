// The registry layer: key file locations, the exact text of key files,
// typed values, damaged files, kept lines and atomic replacement.

#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/registry_files.h"
#include "tests/support/file_text.h"
#include "tests/support/private_settings.h"

namespace tarvik::platform {
namespace {

using testing::PrivateSettings;
using testing::ReadFileText;
using testing::WriteFileText;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

// The leading Software, in either case, stands for the hive's folder; the parts after it become
// subfolders, and the last one gets the .reg ending. A path gives no key when nothing follows
// Software, when it starts elsewhere, or when a part is empty, is ".." or contains a slash, so a
// key path cannot lead out of the hive folder.
TEST(RegistryKeyFile, FollowsTheHiveFoldersAndKeyPath) {
  PrivateSettings settings;
  struct Case {
    Hive hive;
    const char* path;
    std::string file;  // empty: no key
  } cases[] = {
      {Hive::kCurrentUser, "Software\\Korvane", settings.UserFolder() + "/Korvane.reg"},
      {Hive::kCurrentUser, "SOFTWARE\\A\\B", settings.UserFolder() + "/A/B.reg"},
      {Hive::kLocalMachine, "SOFTWARE\\PassThruSupport.04.04\\Quorbin RX441X",
       settings.MachineFolder() + "/PassThruSupport.04.04/Quorbin RX441X.reg"},
      {Hive::kCurrentUser, "Software", ""},
      {Hive::kCurrentUser, "System\\Korvane", ""},
      {Hive::kCurrentUser, "Software\\..\\x", ""},
      {Hive::kCurrentUser, "Software\\a/b", ""},
      {Hive::kCurrentUser, "Software\\\\x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RegistryKey::KeyFilePath(c.hive, c.path), c.file) << c.path;
}

TEST(RegistryKeyFile, UserHiveDefaultsToDotConfigAndIgnoresRelativeXdg) {
  PrivateSettings settings;
  const char* home = ::getenv("HOME");
  // A copy, because the setenv below may invalidate the pointer from getenv.
  const std::string saved_home = home != nullptr ? home : "";
  ::setenv("HOME", settings.Root().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // The relative XDG_CONFIG_HOME is passed over in favour of .config under HOME, so the place of
  // the settings does not depend on the working directory.
  EXPECT_EQ(RegistryKey::KeyFilePath(Hive::kCurrentUser, "Software\\Korvane"), settings.Root() + "/.config/Korvane.reg");
  ::unsetenv("KORVANE_MACHINE_CONFIG_DIR");
  EXPECT_EQ(RegistryKey::KeyFilePath(Hive::kLocalMachine, "SOFTWARE\\X\\Y"), "/etc/X/Y.reg");
  ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(RegistryKey, WritesTheRegistryEditorFormatInFirstWriteOrder) {
  PrivateSettings settings;
  auto key = RegistryKey::Create(Hive::kCurrentUser, "Software\\Korvane");
  ASSERT_TRUE(key);
  // Create writes the file at once, with the section line and no values.
  EXPECT_EQ(ReadFileText(settings.SettingsFile()), std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Korvane]\n");
  ASSERT_TRUE(key->WriteString("Directory", "C:\\Tools\\\"Korvane\"/"));
  ASSERT_TRUE(key->WriteDword("FirstStart", 31));
  ASSERT_TRUE(key->WriteString("Language", ""));
  // The second write of FirstStart must change its line in place: it stays between Directory and
  // Language in the expected text. Numbers come out as eight lower-case hex digits.
  ASSERT_TRUE(key->WriteDword("FirstStart", 0xABCDEF01));
  ASSERT_TRUE(key->WriteString("Mac", "Grüße"));
  EXPECT_EQ(ReadFileText(settings.SettingsFile()), std::string(kHeader) +
                                                       "[HKEY_CURRENT_USER\\Software\\Korvane]\n"
                                                       "\"Directory\"=\"C:\\\\Tools\\\\\\\"Korvane\\\"/\"\n"
                                                       "\"FirstStart\"=dword:abcdef01\n"
                                                       "\"Language\"=\"\"\n"
                                                       "\"Mac\"=\"Grüße\"\n");
  // Opened anew, so that the values come from the file and not from what the writing object
  // remembers.
  auto again = RegistryKey::Open(Hive::kCurrentUser, "Software\\Korvane");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ReadString("Directory"), "C:\\Tools\\\"Korvane\"/");
  EXPECT_EQ(again->ReadDword("firststart"), 0xABCDEF01u) << "value names ignore case";
  // An empty text is a value of its own, distinct from a missing one.
  EXPECT_EQ(again->ReadString("Language"), "");
  EXPECT_EQ(again->ReadString("Mac"), "Grüße");
  EXPECT_FALSE(again->ReadDword("Directory")) << "a text is not a number";
  EXPECT_FALSE(again->ReadString("FirstStart")) << "a number is not a text";
  EXPECT_FALSE(again->Read("Missing"));
}

TEST(RegistryKey, MissingKeyIsNotCreatedByOpen) {
  PrivateSettings settings;
  EXPECT_FALSE(RegistryKey::Open(Hive::kCurrentUser, "Software\\Korvane"));
  EXPECT_FALSE(std::filesystem::exists(settings.SettingsFile()));
}

TEST(RegistryKey, KeyFileThatCannotBeReadIsNeverReplaced) {
  PrivateSettings settings;
  // A folder in the place of the key file makes it exist but be unreadable as a key. The folder
  // inside it shows that Create neither removed nor replaced what it found.
  std::filesystem::create_directories(settings.SettingsFile() + "/inside");
  EXPECT_FALSE(RegistryKey::Open(Hive::kCurrentUser, "Software\\Korvane"));
  EXPECT_FALSE(RegistryKey::Create(Hive::kCurrentUser, "Software\\Korvane"));
  EXPECT_TRUE(std::filesystem::is_directory(settings.SettingsFile() + "/inside"));
}

TEST(RegistryKey, CreateFailsWhereTheHiveFolderCannotBeMade) {
  PrivateSettings settings;
  settings.MakeMachineFolderUnwritable();
  EXPECT_FALSE(RegistryKey::Create(Hive::kLocalMachine, "SOFTWARE\\PassThruSupport.04.04\\Quorbin RX441X"));
}

// A key file is read only up to the size limit and only when it is a
// regular file; anything else reads as a missing key, costs neither time
// nor memory, blocks nobody, and is never replaced by an empty key.
TEST(RegistryKey, FilesPastTheSizeLimitOrNotRegularReadAsMissing) {
  const std::string header = std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Korvane]\n";
  const std::string last = "\"ComPort\"=\"COM7\"\n";
  // Distinct values up to `size` bytes in all, the last one ComPort.
  const auto values_up_to = [&](size_t size) {
    std::string file = header;
    // A value line takes 23 bytes plus the digits of i, well under the 40 kept free. After each
    // step the file and the last line therefore still fit into `size`, and the subtraction below
    // cannot go under zero.
    for (size_t i = 0; file.size() + 40 + last.size() <= size; ++i) {
      file += "\"Value" + std::to_string(i) + "\"=dword:0000001f\n";
    }
    // Blank lines fill the rest, fewer than 40 bytes, to hit the size exactly.
    file += std::string(size - last.size() - file.size(), '\n');
    return file + last;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool readable;
  };
  const Case cases[] = {
      {"thousands of values up to the limit", [&](const std::string& path) {
         WriteFileText(path, values_up_to(kMaxKeyFileBytes)); }, true},
      {"one byte past the limit", [&](const std::string& path) {
         WriteFileText(path, values_up_to(kMaxKeyFileBytes + 1)); }, false},
      {"40,000 values", [&](const std::string& path) {
         std::string file = header;
         // These lines have 9 to 13 bytes and add up to about 509 KB, so the case holds while
         // kMaxKeyFileBytes stays below that.
         for (int i = 0; i < 40000; ++i) file += "\"V" + std::to_string(i) + "\"=\"x\"\n";
         WriteFileText(path, file + last); }, false},
      {"a sparse file of 2 GB", [&](const std::string& path) {
         WriteFileText(path, header + last);
         // The file begins with a valid ComPort and goes on with zeros that take no disk space; it
         // must be refused as a whole, not read in part. The shift is done in off_t because 1 <<
         // 31 does not fit an int.
         ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 31), 0); }, false},
      {"a FIFO", [&](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateSettings settings;
    // The cases write the key file directly, without Create, so its folder has to exist first.
    std::filesystem::create_directories(settings.UserFolder());
    c.make(settings.SettingsFile());
    const auto key = RegistryKey::Open(Hive::kCurrentUser, "Software\\Korvane");
    EXPECT_EQ(key.has_value(), c.readable);
    if (key) {
      EXPECT_EQ(key->ReadString("ComPort"), "COM7");
    }
    if (c.readable) continue;
    // Type and size are noted before Create and compared afterwards, to show that a refused file
    // is left as it was. The size is asked of regular files alone, since file_size is not defined
    // portably for a FIFO.
    const auto type = std::filesystem::status(settings.SettingsFile()).type();
    const auto size = type == std::filesystem::file_type::regular ? std::filesystem::file_size(settings.SettingsFile()) : 0;
    EXPECT_FALSE(RegistryKey::Create(Hive::kCurrentUser, "Software\\Korvane")) << "a damaged key is not emptied";
    EXPECT_EQ(std::filesystem::status(settings.SettingsFile()).type(), type);
    if (type == std::filesystem::file_type::regular) {
      EXPECT_EQ(std::filesystem::file_size(settings.SettingsFile()), size);
    }
  }
}

TEST(RegistryKey, WriteThatWouldPassTheSizeLimitChangesNothing) {
  PrivateSettings settings;
  auto key = RegistryKey::Create(Hive::kCurrentUser, "Software\\Korvane");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->WriteString("ComPort", "COM3"));
  const std::string before = ReadFileText(settings.SettingsFile());
  // The value alone is as long as the whole file may be, so with the header and the section line
  // it must exceed the limit.
  EXPECT_FALSE(key->WriteString("Padding", std::string(kMaxKeyFileBytes, 'x')));
  EXPECT_EQ(ReadFileText(settings.SettingsFile()), before);
  // The refused value must not linger in the key object either, and the smaller write after it
  // shows that the object is still usable.
  EXPECT_FALSE(key->ReadString("Padding"));
  EXPECT_TRUE(key->WriteString("Padding", std::string(1000, 'x'))) << "a value that fits is written";
}

// Damaged and hand-edited files: what is understood is read, the rest is
// missing, and every line not understood survives the next write in place.
TEST(RegistryKey, DamagedFilesReadAsMissingAndKeepTheirLines) {
  // An empty `text` or `number` means that reading the value as that type must find nothing. Four
  // digits are too few for a dword, \O is not an escape, and C3 28 is a UTF-8 lead byte without
  // its continuation byte. The garbage case gives its length, 7, because it contains a NUL. A
  // value line above any section line, or under another key's, does not belong to this key.
  struct Case {
    const char* name;
    std::string file;
    const char* value;          // the value read back
    std::optional<std::string> text;
    std::optional<uint32_t> number;
  } cases[] = {
      {"truncated text", std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Korvane]\n\"ComPort\"=\"CO", "ComPort",
       std::nullopt, std::nullopt},
      {"truncated number", std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Korvane]\n\"LogEnabled\"=dword:0001",
       "LogEnabled", std::nullopt, std::nullopt},
      {"bad escape", std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Korvane]\n\"ComPort\"=\"C\\OM\"\n",
       "ComPort", std::nullopt, std::nullopt},
      {"no key line", std::string(kHeader) + "\"ComPort\"=\"COM4\"\n", "ComPort", std::nullopt, std::nullopt},
      {"other key's value", std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Other]\n\"ComPort\"=\"COM4\"\n",
       "ComPort", std::nullopt, std::nullopt},
      {"binary garbage", std::string("\x01\xff\xfe\0\x80zz", 7), "ComPort", std::nullopt, std::nullopt},
      {"invalid UTF-8", std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Korvane]\n\"ComPort\"=\"\xC3\x28\"\n",
       "ComPort", std::nullopt, std::nullopt},
      {"hand-edited CR LF, upper-case digits, BOM",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\KORVANE]\r\n"
       "; a comment\r\n\"LogEnabled\"=dword:0000001F\r\n",
       "LogEnabled", std::nullopt, 31},
      {"first of two wins", std::string(kHeader) +
                                "[HKEY_CURRENT_USER\\Software\\Korvane]\n\"ComPort\"=\"COM2\"\n\"ComPort\"=\"COM3\"\n",
       "ComPort", "COM2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateSettings settings;
    std::filesystem::create_directories(settings.UserFolder());
    WriteFileText(settings.SettingsFile(), c.file);
    auto key = RegistryKey::Open(Hive::kCurrentUser, "Software\\Korvane");
    ASSERT_TRUE(key) << "a damaged file is still a key";
    EXPECT_EQ(key->ReadString(c.value), c.text);
    // Both types are read in each case, so a number must also be missing as a text and the other
    // way round.
    EXPECT_EQ(key->ReadDword(c.value), c.number);

    // Any write rewrites the whole file, which is what the checks below look at.
    ASSERT_TRUE(key->WriteString("Added", "x"));
    const std::string rewritten = ReadFileText(settings.SettingsFile());
    // A search by rfind at position 0 tests for a prefix. The hand-edited file thus has to lose
    // its byte order mark and its CR LF line ends.
    EXPECT_EQ(rewritten.rfind(kHeader, 0), 0u) << rewritten;
    // The key line is expected in the spelling the caller used, also where the file had
    // SOFTWARE\KORVANE, and it must be added where the file had none.
    EXPECT_NE(rewritten.find("[HKEY_CURRENT_USER\\Software\\Korvane]\n"), std::string::npos) << rewritten;
    // Every line of the old file that is not the header or the key line is
    // still there.
    std::string body = c.file;
    size_t start = 0;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      // A last line without a newline, as in the truncated cases, ends at the end of the text;
      // start then passes the size and the loop stops.
      if (end == std::string::npos) end = body.size();
      std::string line = body.substr(start, end - start);
      start = end + 1;
      // The rewritten file ends lines with LF alone, so the CR is not part of what must survive.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The header is matched anywhere in the line because a byte order mark may precede it.
      // Header, key line and blank lines are skipped, as the rewrite may change them.
      if (line.empty() || line.find("Windows Registry Editor") != std::string::npos ||
          line.find("Software\\Korvane]") != std::string::npos || line.find("SOFTWARE\\KORVANE]") != std::string::npos)
        continue;
      // The one value in the table that is understood but spelled differently from what the writer
      // produces: 0000001F comes back as 0000001f. Other lines, including the second ComPort of a
      // duplicate pair, must return byte for byte, with a newline added where the old file broke
      // off.
      const bool is_value = line == "\"LogEnabled\"=dword:0000001F";
      if (is_value) {
        EXPECT_NE(rewritten.find("\"LogEnabled\"=dword:0000001f\n"), std::string::npos) << rewritten;
      } else {
        EXPECT_NE(rewritten.find(line + "\n"), std::string::npos) << "lost line: " << line;
      }
    }
    auto reread = RegistryKey::Open(Hive::kCurrentUser, "Software\\Korvane");
    ASSERT_TRUE(reread);
    // A kept line must not change its meaning by moving. ComPort=COM4 from the file without a key
    // line, or from the other key's section, would become this key's value if the rewrite placed
    // it under the Korvane line.
    EXPECT_EQ(reread->ReadString(c.value), c.text) << "a rewrite changes nothing it did not understand";
    EXPECT_EQ(reread->ReadString("Added"), "x") << "a new value lands in the key's own section\n" << rewritten;
  }
}

TEST(RegistryKey, RefusesTextsTheFormatCannotCarry) {
  PrivateSettings settings;
  auto key = RegistryKey::Create(Hive::kCurrentUser, "Software\\Korvane");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->WriteString("Language", "en"));
  const std::string before = ReadFileText(settings.SettingsFile());
  EXPECT_FALSE(key->WriteString("Language", "two\nlines"));
  // The explicit length of 10 carries the NUL into the string; a plain literal would stop after
  // "nul" and be a valid text.
  EXPECT_FALSE(key->WriteString("Language", std::string("nul\0inside", 10)));
  // Device is valid and comes first, so writing the values one by one would leave it behind. The
  // comparison with the old file shows that the whole set is checked before anything is stored.
  EXPECT_FALSE(key->WriteValues({{"Device", std::string("TALMIR")}, {"Bad", std::string("\xff")}}))
      << "all or nothing";
  EXPECT_EQ(ReadFileText(settings.SettingsFile()), before);
}

TEST(RegistryKey, WriteStartsFromTheFileAsItIsNow) {
  PrivateSettings settings;
  auto first = RegistryKey::Create(Hive::kCurrentUser, "Software\\Korvane");
  // Opened before Url is written, so what this object has read does not contain it. Its own write
  // must take the file's present content as the base, or it would wipe out Url.
  auto second = RegistryKey::Open(Hive::kCurrentUser, "Software\\Korvane");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->WriteString("Url", "http://example.test/"));
  ASSERT_TRUE(second->WriteString("ComPort", "COM3"));
  auto reread = RegistryKey::Open(Hive::kCurrentUser, "Software\\Korvane");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->ReadString("Url"), "http://example.test/") << "the other writer's value is kept";
  EXPECT_EQ(reread->ReadString("ComPort"), "COM3");
}

TEST(RegistryKey, ReplacementLeavesNoTemporaryFilesAndKeepsTheMode) {
  PrivateSettings settings;
  auto key = RegistryKey::Create(Hive::kCurrentUser, "Software\\Korvane");
  ASSERT_TRUE(key);
  struct stat info;
  ASSERT_EQ(::stat(settings.SettingsFile().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // A mode other than the 0644 of a new file: a replacement file that did not take over the old
  // file's mode would show up here.
  ASSERT_EQ(::chmod(settings.SettingsFile().c_str(), 0600), 0);
  ASSERT_TRUE(key->WriteDword("LogEnabled", 1));
  ASSERT_EQ(::stat(settings.SettingsFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  size_t files = 0;
  // A temporary file left beside the key file would appear in this listing, both by its name and
  // in the count.
  for (const auto& entry : std::filesystem::directory_iterator(settings.UserFolder())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "Korvane.reg");
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace tarvik::platform
