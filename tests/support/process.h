// Child processes for the end-to-end tests: start a program with the
// test's environment, wait for it with a time limit, signal it, and run a
// command for its output; and the test program's own restart on a virtual
// display.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_output.h"
#include "tests/support/hang_bound.h"

extern char** environ;

namespace tarvik::testing {

class Child {
 public:
  // With `stderr_file` its standard error (the program's log) goes there.
  explicit Child(const std::vector<std::string>& argv, const std::string& stderr_file = {}) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // What the child prints would only clutter the test's report.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!stderr_file.empty()) {
      ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !status_; }
  void Signal(int signal) const {
    if (Running()) ::kill(pid_, signal);
  }
  // The exit status, or nothing when it still runs after `limit` (grown
  // under the sanitizers: the bound guards against a hang, not speed).
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + tarvik::testing::HangBound(limit);
    while (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The standard output of a shell command (arguments are the test's own).
inline std::string Output(const std::string& command) {
  std::string text;
  tarvik::testing::RunCommand(command, text);
  return text;
}

// Waits up to `limit` (grown under the sanitizers) for `done` to become
// true, looking every 20 ms.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + tarvik::testing::HangBound(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ends every program running from a file below `folder` (programs that
// were started by others, not by the test) with SIGTERM and waits up to
// 10 s for them, so none outlives a scratch folder.
inline void EndProgramsRunningFrom(const std::string& folder) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe.string().rfind(folder + "/", 0) == 0) pids.push_back(std::atoi(entry.path().filename().c_str()));
  }
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  WaitFor([&] {
    for (pid_t pid : pids) {
      if (::kill(pid, 0) == 0) return false;
    }
    return true;
  }, std::chrono::seconds(10));
}

// Replaces this process with the test program run again under xvfb-run,
// on a virtual screen of `screen` pixels ("1280x1024"). The server must
// not reset when its last client leaves between two tests, or a program
// started during the reset finds no display.
[[noreturn]] inline void ExecOnOwnDisplay(int argc, char** argv, const std::string& screen) {
  ::setenv("KORVANE_E2E_DISPLAY", "xvfb-run", 1);
  const std::string server = "-screen 0 " + screen + "x24 -noreset";
  std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                          const_cast<char*>(server.c_str())};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("xvfb-run", args.data());
  std::perror("xvfb-run");
  std::_Exit(1);
}

// Starts this test program again under xvfb-run, whatever display the
// caller has, and returns only inside that run.
inline void RestartOnOwnDisplay(int argc, char** argv) {
  if (std::getenv("KORVANE_E2E_DISPLAY") != nullptr) return;
  ExecOnOwnDisplay(argc, argv, "1280x1024");
}

}  // namespace tarvik::testing
