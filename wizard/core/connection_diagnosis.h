// Why the VCI test cannot open the VCI, as far as the wizard can tell
// without touching the device: the serial port a COM number means is
// missing, the user may not read and write it (the common case on Linux),
// it is there but nothing answers, a Bluetooth VCI cannot be reached, or
// (by the driver library's own account of the failed open) the VCI
// answered but refused the engine image. The reason is shown under
// "Connecting..." while the test retries and under "Connection error" at
// its end, with what to do about it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "wizard/settings/dll_config.h"

namespace korvane {

using tarvik::settings::TDllConfig;

enum class ConnectionFault { kNone, kNoSuchPort, kNoPermission, kNoAnswer, kBluetoothUnreachable, kImageRefused };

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
  // No permission: the device's group when that group may read and write
  // it (and is not root's: nobody is told to join that), else empty.
  std::string group;
  std::string owner;    // no permission: the device's owner
  std::string mode;     // no permission: its type and mode as ls shows them, "crw-------"
  std::string image;    // image refused: the engine image file
  bool operator==(const ConnectionDiagnosis&) const = default;
};

// What stat said of a device file: `error` is its errno when it failed (0
// when it succeeded, `info` then holding the result).
struct DeviceFileStat {
  int error = 0;
  struct stat info {};
};

// The device file of a stored "COM<n>", by the driver library's own mapping
// (SerialDevicePath): $TARVIK_COM_DIR/COM<n> when that is set, else
// /dev/ttyUSB<n-1>; empty for a port number 0.
std::string SerialDeviceOf(const std::string& com_port);

// The reason for a failing open with `settings`. `library_reason` is what
// PassThruGetLastError said after it: when the VCI refused the engine image
// the reason is that; otherwise it is judged by the device file's
// existence and its owner, group and mode bits against `who`.
ConnectionDiagnosis DiagnoseConnection(const TDllConfig& settings, const Credentials& who,
                                       const std::string& library_reason = {});

// The judgement of a serial port `port` whose device file `device` (empty
// for no file) gave `found`.
ConnectionDiagnosis DiagnoseSerialDevice(const std::string& port, const std::string& device,
                                         const DeviceFileStat& found, const Credentials& who);

// A file's type and permission bits as ls shows them: "crw-rw----".
std::string ModeText(mode_t mode);

// The reason in the current language, with the fix; empty for kNone.
std::string DiagnosisText(const ConnectionDiagnosis& diagnosis);

// Replaces %1, %2, ... in a translated text by `values` in order.
std::string WithValues(std::string text, const std::vector<std::string>& values);

}  // namespace korvane
