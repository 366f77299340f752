// Sessions that end without PassThruDisconnect or PassThruClose: a client
// in a process of its own connects channels and exits (or crashes); the
// next client, this test program, opens the same simulated VCI and must
// find none of them: the port opens for it (a crash leaves the port's
// exclusive mode set), its connects succeed, it gets channel 1 again and
// cannot disconnect a channel it never opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/driver_library.h"
#include "tests/support/file_text.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/simulated_vci.h"

extern char** environ;

namespace tarvik::testing {
namespace {

std::string ClientPath() {
  std::array<char, 4096> exe{};
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  std::string dir(exe.data(), n > 0 ? static_cast<size_t>(n) : 0);
  return dir.substr(0, dir.rfind('/')) + "/tarvik_session_client";
}

// Runs the client to its end; its standard output and how it ended.
struct ClientRun {
  std::string out;
  int status = -1;
  pid_t pid = -1;
};

ClientRun RunClient(std::vector<std::string> args) {
  args.insert(args.begin(), ClientPath());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  ClientRun run;
  if (::pipe(pipe_fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  if (spawned == 0) ::waitpid(pid, &run.status, 0);
  run.pid = pid;
  return run;
}

// Waits up to five seconds until the port opens for this user: the
// simulator lifts the exclusive mode a crashed client left on it once it has
// seen the close (root is never kept out by it).
bool WaitUntilThePortOpens(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno != EBUSY || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class SessionEndE2eTest : public ::testing::Test {
 protected:
  SessionEndE2eTest() : api_(DriverLibrary()) {
    ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1);
    vci_.Start();
  }
  ~SessionEndE2eTest() override {
    api_.PassThruClose(1);
    vci_.Stop();
    ::unsetenv("TARVIK_COM_DIR");
  }

  const probe::J2534Api& api_;
  PrivateSettings settings_;
  ScratchDir com_dir_;
  SimulatedVci vci_{com_dir_.path(), 1};
};

TEST_F(SessionEndE2eTest, TheNextClientFindsNothingOfOneThatEndedWithoutClosing) {
  const std::string can = std::to_string(CAN);
  const std::string iso15765 = std::to_string(ISO15765);
  for (const char* ending : {"exit", "crash"}) {
    SCOPED_TRACE(ending);
    const ClientRun run = RunClient({ending, can, iso15765});
    EXPECT_EQ(run.out, "1\n2\n") << "the client got its channels";
    if (std::string(ending) == "exit") {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(run.status));
    }

    ASSERT_TRUE(WaitUntilThePortOpens(com_dir_.path() + "/COM1")) << "the port is free for the next client";
    PT_ULONG device = 0;
    ASSERT_EQ(api_.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    PT_ULONG channel = 0;
    EXPECT_EQ(api_.PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR);
    EXPECT_EQ(channel, 1u);
    EXPECT_EQ(api_.PassThruDisconnect(2), ERR_INVALID_CHANNEL_ID) << "the old session's channel 2 is gone";
    EXPECT_EQ(api_.PassThruConnect(device, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
    EXPECT_EQ(channel, 2u);
    EXPECT_EQ(api_.PassThruClose(device), STATUS_NOERROR);
  }
}

TEST_F(SessionEndE2eTest, ClosingWithoutDisconnectingFreesThePinsForTheNextOpen) {
  PT_ULONG device = 0;
  PT_ULONG channel = 0;
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device), STATUS_NOERROR);
  ASSERT_EQ(api_.PassThruConnect(device, ISO14230, 0, 10400, &channel), STATUS_NOERROR);
  ASSERT_EQ(api_.PassThruClose(device), STATUS_NOERROR);

  ASSERT_EQ(api_.PassThruOpen(nullptr, &device), STATUS_NOERROR);
  EXPECT_EQ(api_.PassThruConnect(device, ISO9141, 0, 10400, &channel), STATUS_NOERROR)
      << "the K-line pins are free again";
  EXPECT_EQ(api_.PassThruClose(device), STATUS_NOERROR);
}

// A second program whose PassThruOpen is refused while this one holds the
// VCI (as root its open of the tty succeeds and only the lock keeps it
// out): this session goes on, on the VCI and in its trace; the other
// program learns why, and traces into a file of its own.
TEST_F(SessionEndE2eTest, ARefusedSecondProgramLeavesTheFirstSessionAndItsTraceAlone) {
  std::filesystem::create_directories(settings_.UserFolder());
  WriteFileText(settings_.SettingsFile(),
                "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Korvane]\n"
                "\"LogEnabled\"=dword:00000001\n");
  const std::string log = settings_.Root() + "/state/Korvane/Log";
  PT_ULONG device = 0;
  PT_ULONG channel = 0;
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device), STATUS_NOERROR);
  ASSERT_EQ(api_.PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR);
  const std::string before = ReadFileText(log + "/Pass.log");
  ASSERT_NE(before.find("PTConnect"), std::string::npos) << before;

  const ClientRun run = RunClient({"open"});
  const std::string refused = "8 0 COM1 (" + com_dir_.path() + "/COM1) cannot be opened";
  EXPECT_EQ(run.out.substr(0, refused.size()), refused) << run.out;

  PASSTHRU_MSG message{};
  message.ProtocolID = CAN;
  message.DataSize = 6;
  const uint8_t frame[] = {0x00, 0x00, 0x07, 0xE0, 0x01, 0x00};
  std::copy(std::begin(frame), std::end(frame), message.Data);
  PT_ULONG count = 1;
  EXPECT_EQ(api_.PassThruWriteMsgs(channel, &message, &count, 100), STATUS_NOERROR) << "the session goes on";
  const std::string after = ReadFileText(log + "/Pass.log");
  EXPECT_EQ(after.substr(0, before.size()), before) << "the running trace is kept";
  EXPECT_EQ(after.find('\0'), std::string::npos) << "written at its end, with nothing cut out";
  EXPECT_NE(after.find("PTWriteMsgs"), std::string::npos);
  const std::string other = ReadFileText(log + "/Pass-" + std::to_string(run.pid) + ".log");
  EXPECT_NE(other.find("8:ERR_DEVICE_NOT_CONNECTED 'COM1 ("), std::string::npos) << other;
  size_t records = 0;
  for (const auto& entry : std::filesystem::directory_iterator(log)) {
    records += entry.path().filename().string().rfind("FileOut", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(records, 2u) << "a call record of each program's own";
  EXPECT_EQ(api_.PassThruClose(device), STATUS_NOERROR);
}

}  // namespace
}  // namespace tarvik::testing
