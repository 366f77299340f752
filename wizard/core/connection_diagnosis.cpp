// Judging a failed open by the port's device file, and the texts that say so.
#include "wizard/core/connection_diagnosis.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "driver/transport/serial_port.h"
#include "i18n/translator.h"
#include "settings/settings_keys.h"

namespace korvane {
namespace {

// The port number the way the library reads it after "COM": blanks, an
// optional sign, digits; 0 when no digit follows.
uint32_t PortNumber(const std::string& com_port) {
  if (com_port.size() <= 3) return 0;
  return static_cast<uint16_t>(std::atoi(com_port.c_str() + 3));
}

std::string GroupName(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

// Whether `who` may read and write a file of this owner, group and mode.
bool MayReadAndWrite(const struct stat& st, const Credentials& who) {
  if (who.uid == 0) return true;
  mode_t bits = S_IROTH | S_IWOTH;
  if (st.st_uid == who.uid) {
    bits = S_IRUSR | S_IWUSR;
  } else if (std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end()) {
    bits = S_IRGRP | S_IWGRP;
  }
  return (st.st_mode & bits) == bits;
}

}  // namespace

Credentials Credentials::OfThisProcess() {
  Credentials who;
  who.uid = ::geteuid();
  who.groups.push_back(::getegid());
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, more.data());
    if (got > 0) who.groups.insert(who.groups.end(), more.begin(), more.begin() + got);
  }
  return who;
}

std::string SerialDeviceOf(const std::string& com_port) { return tarvik::SerialDevicePath(PortNumber(com_port)); }

ConnectionDiagnosis DiagnoseConnection(const TDllConfig& settings, const Credentials& who) {
  ConnectionDiagnosis diagnosis;
  if (settings.Connection == tarvik::settings::kConnectionBluetooth) {
    diagnosis.fault = ConnectionFault::kBluetoothUnreachable;
    diagnosis.port = settings.Mac;
    return diagnosis;
  }
  diagnosis.port = settings.ComPort;
  diagnosis.device = SerialDeviceOf(settings.ComPort);
  struct stat st {};
  if (diagnosis.device.empty() || ::stat(diagnosis.device.c_str(), &st) != 0) {
    // A folder on the way that may not be searched hides the port as well.
    diagnosis.fault = !diagnosis.device.empty() && errno == EACCES ? ConnectionFault::kNoPermission
                                                                    : ConnectionFault::kNoSuchPort;
    return diagnosis;
  }
  if (!MayReadAndWrite(st, who)) {
    diagnosis.fault = ConnectionFault::kNoPermission;
    diagnosis.group = GroupName(st.st_gid);
    return diagnosis;
  }
  diagnosis.fault = ConnectionFault::kNoAnswer;
  return diagnosis;
}

std::string WithValues(std::string text, const std::vector<std::string>& values) {
  for (std::size_t i = values.size(); i-- > 0;) {
    std::string mark = std::to_string(i + 1);
    mark.insert(mark.begin(), '%');
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + values[i].size())) {
      text.replace(at, mark.size(), values[i]);
    }
  }
  return text;
}

std::string DiagnosisText(const ConnectionDiagnosis& d) {
  switch (d.fault) {
    case ConnectionFault::kNone:
      return {};
    case ConnectionFault::kNoSuchPort:
      return WithValues(Tr("There is no serial port %1 (%2). Is the VCI's USB cable plugged in, and is the COM "
                           "number right?"),
                        {d.port, d.device.empty() ? "-" : d.device});
    case ConnectionFault::kNoPermission:
      if (d.group.empty()) {
        return WithValues(Tr("No permission to use %1 (%2). Press DRIVERS to allow it."), {d.port, d.device});
      }
      return WithValues(Tr("No permission to use %1 (%2). Press DRIVERS to allow it, or ask an administrator to "
                           "add you to the group \"%3\" and log in again."),
                        {d.port, d.device, d.group});
    case ConnectionFault::kNoAnswer:
      return WithValues(Tr("The VCI does not answer on %1 (%2). Is it switched on?"), {d.port, d.device});
    case ConnectionFault::kBluetoothUnreachable:
      return WithValues(Tr("The VCI %1 cannot be reached over Bluetooth. Is it switched on and within range, and "
                           "is Bluetooth switched on here?"),
                        {d.port});
  }
  return {};
}

}  // namespace korvane
