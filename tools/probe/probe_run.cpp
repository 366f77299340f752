// The session on a library file, compiled once per J2534 integer width.
#include "tools/probe/probe_run.h"

#include <ostream>

#include "tools/probe/j2534_library.h"
#include "tools/probe/probe_session.h"

#ifdef TARVIK_J2534_FIXED32
#define TARVIK_PROBE_ENTRY ProbeInt32Library
#define TARVIK_PROBE_WIDTH_TEXT " (32-bit J2534 integers)"
#else
#define TARVIK_PROBE_ENTRY ProbeNativeLibrary
#define TARVIK_PROBE_WIDTH_TEXT ""
#endif

namespace tarvik::probe {

int TARVIK_PROBE_ENTRY(const std::string& library, std::ostream& out, std::ostream& err,
                       const std::atomic<bool>& stop) {
  // Named before it is loaded: loading runs the library's own start-up code.
  out << "Driver library " << library << TARVIK_PROBE_WIDTH_TEXT << "\n" << std::flush;
  J2534Library driver;
  std::string error;
  if (!driver.Load(library, error)) {
    err << "vci_probe: cannot use the driver library " << library << ": " << error << "\n";
    return kExitUnusable;
  }
  const ProbeResult result = RunProbe(driver.Api(), out, stop);
  if (result.stopped) return kExitStopped;
  return result.passed ? kExitPassed : kExitFailed;
}

}  // namespace tarvik::probe
