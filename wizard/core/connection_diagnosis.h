// Why the VCI test cannot open the VCI, as far as the wizard can tell
// without touching the device: the serial port a COM number means is
// missing, the user may not read and write it (the common case on Linux),
// it is there but nothing answers, or a Bluetooth VCI cannot be reached.
// The reason is shown under "Connecting..." while the test retries and
// under "Connection error" at its end, with what to do about it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "wizard/settings/dll_config.h"

namespace korvane {

using tarvik::settings::TDllConfig;

enum class ConnectionFault { kNone, kNoSuchPort, kNoPermission, kNoAnswer, kBluetoothUnreachable };

// Whose access to a port counts: a user and the groups it belongs to.
struct Credentials {
  uid_t uid = 0;
  std::vector<gid_t> groups;
  // This process's effective user and all its groups.
  static Credentials OfThisProcess();
};

struct ConnectionDiagnosis {
  ConnectionFault fault = ConnectionFault::kNone;
  std::string port;     // "COM3", or the Bluetooth address
  std::string device;   // the device file the port means
  std::string group;    // the group that owns the device (no permission)
  bool operator==(const ConnectionDiagnosis&) const = default;
};

// The device file of a stored "COM<n>", by the driver library's own mapping
// (SerialDevicePath): $TARVIK_COM_DIR/COM<n> when that is set, else
// /dev/ttyUSB<n-1>; empty for a port number 0.
std::string SerialDeviceOf(const std::string& com_port);

// The reason for a failing open with `settings`, judged by the device
// file's existence and its owner, group and mode bits against `who`.
ConnectionDiagnosis DiagnoseConnection(const TDllConfig& settings, const Credentials& who);

// The reason in the current language, with the fix; empty for kNone.
std::string DiagnosisText(const ConnectionDiagnosis& diagnosis);

// Replaces %1, %2, ... in a translated text by `values` in order.
std::string WithValues(std::string text, const std::vector<std::string>& values);

}  // namespace korvane
