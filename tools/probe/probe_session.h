// The probe's diagnostic session: what a J2534 application does to check a
// VCI, one call after the other, each printed with its result and status.
// Open, versions, VCI information, an ISO15765 channel at 500 kbit/s with a
// flow-control filter, the VIN (OBD-II mode 09 PID 02, a multi-frame
// answer), engine speed (mode 01 PID 0C), battery voltage, disconnect and
// close. The first failing step ends the session (the device is still
// closed) and is reported with the VCI's error text when it gives one.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "tools/probe/j2534_library.h"

namespace tarvik::probe::inline TARVIK_PROBE_WIDTH {

struct ProbeResult {
  bool passed = false;
  bool stopped = false;   // ended early because `stop` was set
  std::string vin;        // the VIN read, empty when none
};

// Runs the session through `api`, printing to `out`. `stop` is looked at
// between steps (Ctrl-C): the device is then closed and the session ends.
ProbeResult RunProbe(const J2534Api& api, std::ostream& out, const std::atomic<bool>& stop);

// The standard name of a J2534 status ("ERR_TIMEOUT"), or "unknown status".
const char* StatusName(PT_LONG status);

}  // namespace tarvik::probe
