// The vci_sim program started beside the test program, with its stdout and
// stderr on pipes, for the tests that run it as a user does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/hang_bound.h"
#include "tests/support/program_folder.h"
#include "tests/tools/vci_sim/pty_peer.h"

extern char** environ;

namespace tarvik::vcisim::testing {

inline std::string ProgramPath() {
  return ::tarvik::testing::ProgramFolder() + "/vci_sim";
}

// A running vci_sim with its stdout and stderr on pipes.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::string path = ProgramPath();
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + path);
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // One line of stdout without its newline; empty after the time-out.
  std::string OutLine() { return ReadLine(out_); }
  std::string ErrLine() { return ReadLine(err_); }
  // Everything left on stdout up to its end (the program's exit); what came
  // within the time-out after that.
  std::string ReadAllOut() {
    const auto deadline = std::chrono::steady_clock::now() + Bound();
    std::string all;
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(Bound().count())) <= 0) continue;
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // The exit status, or -1 when it did not end normally.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::chrono::milliseconds Bound() {
    return ::tarvik::testing::HangBound(std::chrono::milliseconds(kReadTimeoutMs));
  }
  static std::string ReadLine(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + Bound();
    std::string line;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(Bound().count())) <= 0) continue;
      if (::read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace tarvik::vcisim::testing
