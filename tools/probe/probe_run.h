// Running the probe's session on a library file for either J2534 integer
// width, for code that includes no J2534 header (vci_probe's main). Each
// width's build of probe_run.cpp defines its own function.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

namespace tarvik::probe {

enum class IntegerWidth { kNative, kInt32 };

// vci_probe's exit statuses.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUnusable = 2;   // usage error, library that cannot be loaded
inline constexpr int kExitStopped = 130;  // Ctrl-C

// Loads `library`, whose J2534 integers are `long` (native) or 32 bits,
// prints "Driver library <path>" and the session to `out` (a library that
// cannot be used to `err`) and returns the exit status.
int ProbeNativeLibrary(const std::string& library, std::ostream& out, std::ostream& err,
                       const std::atomic<bool>& stop);
int ProbeInt32Library(const std::string& library, std::ostream& out, std::ostream& err,
                      const std::atomic<bool>& stop);

inline int ProbeLibrary(IntegerWidth width, const std::string& library, std::ostream& out, std::ostream& err,
                        const std::atomic<bool>& stop) {
  return width == IntegerWidth::kInt32 ? ProbeInt32Library(library, out, err, stop)
                                       : ProbeNativeLibrary(library, out, err, stop);
}

}  // namespace tarvik::probe
