// The folder of the running test program. Tests find the programs and files
// the build puts beside them in bin/ through it, never through a path
// compiled in, so that a copy of bin/ runs anywhere (the unprivileged stage
// of the test command runs such a copy as another user).
#pragma once

#include <unistd.h>

#include <string>

namespace tarvik::testing {

inline std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string exe(path, static_cast<std::size_t>(length));
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace tarvik::testing
