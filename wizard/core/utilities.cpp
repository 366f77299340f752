// The helpers on POSIX: steady_clock for the millisecond count,
// posix_spawn, a pipe and waitpid for RunAndWait.
#include "wizard/core/utilities.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "wizard/core/version_note.h"

// Formats version numbers, reads a wrapping clock and runs a child program while the caller's
// events go on. RunAndWait ties both outputs of the child to one pipe, then repeats: drain the
// pipe, ask whether the child has ended, call the pump, wait briefly. The draining cannot be left
// until the end, since a child that fills the pipe would block and never finish. The child gets
// this process's environment through environ.
extern char** environ;

namespace korvane {

// Parts after the second are ignored, and the minor number ends at its first non-digit: "2.7b.1"
// gives "2.007", and "3" gives "3.000".
std::string ShortVersionText(const std::string& file_version) {
  if (file_version.empty()) return {};
  const auto first = file_version.find('.');
  const std::string major = file_version.substr(0, first);
  unsigned long minor = 0;
  if (first != std::string::npos) {
    const auto second = file_version.find('.', first + 1);
    const std::string_view text = std::string_view(file_version).substr(first + 1, second - first - 1);
    for (char c : text) {
      if (c < '0' || c > '9') break;
      minor = minor * 10 + static_cast<unsigned long>(c - '0');
      // Stopping here limits the number to ten digits, which fit in the buffer below.
      if (minor > 999999999ul) break;
    }
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03lu", minor);
  return major + "." + digits;
}

std::string ShortVersionText() { return ShortVersionText(ProgramFileVersion()); }

uint32_t MillisecondClock() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

namespace {

// Appends what `fd` holds now to `output`, keeping its last kOutputLimit bytes.
void ReadAvailable(int fd, std::string& output) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that no writer is left, a negative count usually that the pipe is empty for now.
    // The descriptor must be non-blocking, or a silent child would hold up the caller's events
    // here.
    if (n <= 0) return;
    output.append(chunk, static_cast<std::size_t>(n));
    if (output.size() > ProgramRun::kOutputLimit) output.erase(0, output.size() - ProgramRun::kOutputLimit);
  }
}

}  // namespace

ProgramRun RunAndWait(const std::vector<std::string>& argv, const std::function<void()>& pump) {
  ProgramRun run;
  if (argv.empty()) return run;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  run.started = true;
  ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  for (;;) {
    ReadAvailable(pipe_fds[0], run.output);
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
      break;
    }
    // If waitpid can no longer report on the child, the loop ends with exit_code still -1, so the
    // run does not count as succeeded.
    if (done < 0 && errno != EINTR) break;
    if (pump) pump();
    // Output wakes the wait early; a program of its own that keeps the
    // pipe open after the installer ended is not waited for.
    pollfd readable{pipe_fds[0], POLLIN, 0};
    // Once the child has closed its outputs but still runs, poll returns at once with a hang-up
    // and no data; the sleep keeps the loop from spinning.
    if (::poll(&readable, 1, 50) > 0 && (readable.revents & POLLIN) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Picks up what the child wrote between the last drain and its end, often the very line that
  // says why it failed.
  ReadAvailable(pipe_fds[0], run.output);
  ::close(pipe_fds[0]);
  return run;
}

}  // namespace korvane
