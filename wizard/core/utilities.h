// Small system helpers of the wizard: the short version text of the title,
// a wrapping millisecond clock, and running a program to its end while the
// caller's events keep flowing, keeping what it said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

// "major.minor" with the minor number in at least three digits, from a
// four-part file version: "1.1.0.0" gives "1.001", "1.15.308.98" "1.015";
// an empty version gives "".
std::string ShortVersionText(const std::string& file_version);
// The same for the running program's own file version.
std::string ShortVersionText();

// A monotonic millisecond count kept in 32 bits (it wraps around).
uint32_t MillisecondClock();

// How a program run by RunAndWait ended.
struct ProgramRun {
  // What is kept of its output: the last bytes of what it wrote.
  static constexpr std::size_t kOutputLimit = 16 * 1024;

  bool started = false;
  int exit_code = -1;  // its exit code; -1 when a signal ended it
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string output;  // standard output and standard error as one stream

  bool Succeeded() const { return started && exit_code == 0; }
};

// Starts `argv` (argv[0] is the program's path) and waits for it to end,
// calling `pump` about every 50 ms meanwhile, with its standard output and
// error read into the result (so that a desktop start, which shows neither,
// can still say why it failed). `started` is false when the program cannot
// be started.
ProgramRun RunAndWait(const std::vector<std::string>& argv, const std::function<void()>& pump);

}  // namespace korvane
