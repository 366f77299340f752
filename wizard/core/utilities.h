// Small system helpers of the wizard: the short version text of the title,
// a wrapping millisecond clock, and running a program to its end while the
// caller's events keep flowing.
#pragma once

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

// Starts `argv` (argv[0] is the program's path) and waits for it to end,
// calling `pump` about every 50 ms meanwhile. False when the program cannot
// be started; its exit code is not looked at.
bool RunAndWait(const std::vector<std::string>& argv, const std::function<void()>& pump);

}  // namespace korvane
