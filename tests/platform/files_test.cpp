// The files the driver library reads and writes: the engine image's data
// file (regular files read whole only, never waiting) and where the log
// folder lies (never a folder others share).

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/data_file.h"
#include "platform/log_files.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_dir.h"

namespace tarvik::platform {
namespace {

using testing::ScratchDir;
using testing::WriteFileText;

// With a limit of 8, the ten-byte file still counts as read and yields its first eight bytes. The
// FIFO has no writer, so a reader that opened it in blocking mode would hang here.
TEST(ReadDataFile, OnlyARegularFileReadWholeCounts) {
  struct Case {
    const char* name;
    // Puts the object under test at the path. An ASSERT inside one of these functions leaves just
    // that function, so the loop goes on to the read.
    std::function<void(const std::string& path)> make;
    DataFileRead result;
    std::string bytes;
  };
  const Case cases[] = {
      {"a short file", [](const std::string& path) { WriteFileText(path, "abc"); }, DataFileRead::kRead, "abc"},
      {"a file past the limit", [](const std::string& path) { WriteFileText(path, "abcdefghij"); },
       DataFileRead::kRead, "abcdefgh"},
      {"an empty file", [](const std::string& path) { WriteFileText(path, ""); }, DataFileRead::kRead, ""},
      {"no file", [](const std::string&) {}, DataFileRead::kMissing, ""},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       DataFileRead::kNotRegular, ""},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       DataFileRead::kNotRegular, ""},
      {"a link to a device", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       DataFileRead::kNotRegular, ""},
      {"a regular file whose read fails", [](const std::string& path) {
         // This file reports itself as regular and can be opened, but reading it at offset 0 fails
         // because nothing is mapped there. That reaches the read error after the type check has
         // passed.
         std::filesystem::create_symlink("/proc/self/mem", path); }, DataFileRead::kUnreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, as mkfifo, create_directory and create_symlink need a path
    // that is not yet taken.
    ScratchDir folder;
    const std::string path = folder.path() + "/ENG02479.KXZ";
    c.make(path);
    // Old content that must be gone afterwards, also when the read fails: the cases without data
    // expect an empty vector.
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(ReadDataFile(path, 8, bytes), c.result);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  }
}

// Sets an environment variable, or removes it for nullptr, for the life of
// the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // Copies the old value before the change, since setenv or unsetenv may invalidate the pointer
    // getenv returned. An empty previous_ means the variable was not set, which the destructor
    // restores as such rather than as an empty text.
    if (const char* old = ::getenv(name)) previous_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Just the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> previous_;
};

std::string DatabaseHome() {
  const struct passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
}

TEST(LogFolder, FollowsTheOverrideTheStateFolderOrTheHome) {
  ScopedEnvironment no_override("TARVIK_LOG_DIR", nullptr);
  {
    ScopedEnvironment state("XDG_STATE_HOME", "/var/state");
    EXPECT_EQ(LogFolder(), "/var/state/Korvane/Log");
  }
  ScopedEnvironment no_state("XDG_STATE_HOME", nullptr);
  {
    ScopedEnvironment home("HOME", "/home/ada");
    EXPECT_EQ(LogFolder(), "/home/ada/.local/state/Korvane/Log");
  }
  // A second guard on the same variable. Guards are destroyed in reverse order, so this one goes
  // back to unset before no_override restores the original value. The override is taken as the
  // whole folder, without Korvane/Log, and loses its trailing slash.
  ScopedEnvironment override("TARVIK_LOG_DIR", "/srv/log/");
  EXPECT_EQ(LogFolder(), "/srv/log");
}

// Without HOME (or with a relative one) the home is the user database's;
// a folder that anyone could have prepared is never taken instead.
TEST(LogFolder, WithoutAHomeComesFromTheUserDatabaseOrIsNone) {
  ScopedEnvironment no_override("TARVIK_LOG_DIR", nullptr);
  ScopedEnvironment no_state("XDG_STATE_HOME", nullptr);
  const std::string home = DatabaseHome();
  const std::string expected = home.empty() ? "" : home + "/.local/state/Korvane/Log";
  // The cast gives the list one element type; a bare nullptr next to literals would not compile.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    ScopedEnvironment no_home("HOME", value);
    EXPECT_EQ(LogFolder(), expected);
  }
}

TEST(LogFolder, AUserUnknownToTheDatabaseHasNone) {
  constexpr uid_t kUnknown = 54321;
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become a user the user database does not know";
  ASSERT_EQ(::getpwuid(kUnknown), nullptr);
  // Giving up all three user ids cannot be undone, so a child process does it and the test process
  // stays root. The child answers through its exit code: 0 for no folder, 1 for a folder, 2 if the
  // change of user failed. It leaves by _exit so that the parent's exit handlers and buffered
  // output do not run twice.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("TARVIK_LOG_DIR");
    if (::setresuid(kUnknown, kUnknown, kUnknown) != 0) ::_exit(2);
    ::_exit(LogFolder().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to judge.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a user without a home gets no log folder";
}

}  // namespace
}  // namespace tarvik::platform
