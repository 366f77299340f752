// Running a shell command a test composes and collecting what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tarvik::testing {

// Runs `command` with the shell and appends its standard output (and its
// standard error where the command sends it there, "2>&1") to `output`.
// The exit status, or -1 when it could not start or did not exit.
inline int RunCommand(const std::string& command, std::string& output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarvik::testing
