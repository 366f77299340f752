// The helpers on POSIX: steady_clock for the millisecond count,
// posix_spawn and waitpid for RunAndWait.
#include "wizard/core/utilities.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "wizard/core/version_note.h"

extern char** environ;

namespace korvane {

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

bool RunAndWait(const std::vector<std::string>& argv, const std::function<void()>& pump) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace korvane
