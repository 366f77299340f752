// Judging a failed open by the port's device file, and the texts that say so.
#include "wizard/core/connection_diagnosis.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "driver/transport/serial_port.h"
#include "i18n/translator.h"
#include "settings/settings_keys.h"

namespace korvane {
namespace {

// The port number the way the library reads it after "COM": blanks, an
// optional sign, digits; 0 when no digit follows.
uint32_t PortNumber(const std::string& com_port) {
  // With three characters or fewer there is nothing after "COM", and the offset below needs text
  // to point into.
  if (com_port.size() <= 3) return 0;
  // The cast keeps the low 16 bits, so "COM65539" means port 3.
  return static_cast<uint16_t>(std::atoi(com_port.c_str() + 3));
}

// The entry belongs to the C library and a later lookup may overwrite it, so the name is copied
// out at once. A group without an entry is given by its number.
std::string GroupName(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

std::string UserName(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

// How the library words a failed open whose VCI turned the image down
// (LinkVciConnection::ConnectVci); the image's path follows it, cut short
// where the 80-byte J2534 text ends.
constexpr std::string_view kImageRefusedReason = "the VCI refused the engine image ";

// The engine image the library uploads: its file in the settings' folder,
// as the library finds it.
std::string EngineImagePath(const std::string& directory) {
  // An empty folder gets no slash, which leaves a bare relative file name instead of one in the
  // root folder.
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(tarvik::settings::kEngineImageFile);
}

// Whether `who` may read and write a file of this owner, group and mode.
bool MayReadAndWrite(const struct stat& st, const Credentials& who) {
  // Root passes whatever the mode bits say.
  if (who.uid == 0) return true;
  mode_t bits = S_IROTH | S_IWOTH;
  // Just one class of bits counts, the first that matches, as in the system's own check. An owner
  // facing mode 0060 is refused even when one of the owner's groups could read and write the file.
  if (st.st_uid == who.uid) {
    bits = S_IRUSR | S_IWUSR;
  } else if (std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end()) {
    bits = S_IRGRP | S_IWGRP;
  }
  // Both bits are required: a port that can only be read counts as refused.
  return (st.st_mode & bits) == bits;
}

}  // namespace

Credentials Credentials::OfThisProcess() {
  Credentials who;
  who.uid = ::geteuid();
  // The effective group is added by hand because getgroups need not report it. A duplicate does no
  // harm, as the list is only searched.
  who.groups.push_back(::getegid());
  // A size of 0 only asks for the number of groups. If the second call fails, the effective group
  // alone remains.
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, more.data());
    if (got > 0) who.groups.insert(who.groups.end(), more.begin(), more.begin() + got);
  }
  return who;
}

std::string SerialDeviceOf(const std::string& com_port) { return tarvik::SerialDevicePath(PortNumber(com_port)); }

std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l"
                   : S_ISFIFO(mode) ? "p" : S_ISSOCK(mode) ? "s" : "-";
  const char letters[] = "rwxrwxrwx";
  // The mask walks from the owner's read bit (0400) down to the others' execute bit (0001). Mode
  // 0660 gives "rw-rw----" after the type letter.
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) != 0 ? letters[bit] : '-';
  return text;
}

ConnectionDiagnosis DiagnoseSerialDevice(const std::string& port, const std::string& device,
                                         const DeviceFileStat& found, const Credentials& who) {
  ConnectionDiagnosis diagnosis;
  diagnosis.port = port;
  diagnosis.device = device;
  // The empty name must be tested too: DiagnoseConnection then skips stat, so the error is still 0
  // and the zeroed info would be judged as a real file.
  if (device.empty() || found.error != 0) {
    // A folder on the way that may not be searched hides the port as well.
    diagnosis.fault = !device.empty() && found.error == EACCES ? ConnectionFault::kNoPermission
                                                               : ConnectionFault::kNoSuchPort;
    return diagnosis;
  }
  const struct stat& st = found.info;
  if (!MayReadAndWrite(st, who)) {
    diagnosis.fault = ConnectionFault::kNoPermission;
    const mode_t group_rw = S_IRGRP | S_IWGRP;
    // The group is named only if joining it would help. Mode 0660 with a group other than root's
    // fills it; mode 0600 leaves it empty, and DiagnosisText then explains by owner and mode.
    if ((st.st_mode & group_rw) == group_rw && st.st_gid != 0) diagnosis.group = GroupName(st.st_gid);
    diagnosis.owner = UserName(st.st_uid);
    diagnosis.mode = ModeText(st.st_mode);
    return diagnosis;
  }
  // The file exists and its mode lets the user in, so what remains is a device that stays silent.
  diagnosis.fault = ConnectionFault::kNoAnswer;
  return diagnosis;
}

ConnectionDiagnosis DiagnoseConnection(const TDllConfig& settings, const Credentials& who,
                                       const std::string& library_reason) {
  ConnectionDiagnosis diagnosis;
  // This is a prefix test, so the default empty reason never matches. It comes before the
  // Bluetooth branch because a refusal can be reported over either connection.
  if (library_reason.rfind(kImageRefusedReason, 0) == 0) {
    // The VCI answered: the port and the user's access to it are fine.
    diagnosis.fault = ConnectionFault::kImageRefused;
    diagnosis.port = settings.Connection == tarvik::settings::kConnectionBluetooth ? settings.Mac : settings.ComPort;
    diagnosis.image = EngineImagePath(settings.Directory);
    return diagnosis;
  }
  if (settings.Connection == tarvik::settings::kConnectionBluetooth) {
    diagnosis.fault = ConnectionFault::kBluetoothUnreachable;
    diagnosis.port = settings.Mac;
    return diagnosis;
  }
  const std::string device = SerialDeviceOf(settings.ComPort);
  DeviceFileStat found;
  // errno is taken straight after the failing call, before another call can change it.
  if (!device.empty() && ::stat(device.c_str(), &found.info) != 0) found.error = errno;
  return DiagnoseSerialDevice(settings.ComPort, device, found, who);
}

std::string WithValues(std::string text, const std::vector<std::string>& values) {
  // Values go in from the highest number down; otherwise, with ten values, %1 would also match the
  // start of "%10".
  for (std::size_t i = values.size(); i-- > 0;) {
    std::string mark = std::to_string(i + 1);
    mark.insert(mark.begin(), '%');
    // The search resumes behind the inserted value, so a value that contains its own mark cannot
    // make the loop run forever.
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
      // The most specific text wins: a group to join, then owner and mode. Both are empty when
      // stat itself was denied, and the plain text below is used.
      if (!d.group.empty()) {
        return WithValues(Tr("No permission to use %1 (%2). Press DRIVERS to allow it, or ask an administrator to "
                             "add you to the group \"%3\" and log in again."),
                          {d.port, d.device, d.group});
      }
      if (!d.owner.empty()) {
        return WithValues(Tr("No permission to use %1 (%2): it belongs to %3 with mode %4. Press DRIVERS to install "
                             "the access rule that opens the VCI's USB port to you."),
                          {d.port, d.device, d.owner, d.mode});
      }
      return WithValues(Tr("No permission to use %1 (%2). Press DRIVERS to allow it."), {d.port, d.device});
    case ConnectionFault::kNoAnswer:
      return WithValues(Tr("The VCI does not answer on %1 (%2). Is it switched on?"), {d.port, d.device});
    case ConnectionFault::kBluetoothUnreachable:
      return WithValues(Tr("The VCI %1 cannot be reached over Bluetooth. Is it switched on and within range, and "
                           "is Bluetooth switched on here?"),
                        {d.port});
    case ConnectionFault::kImageRefused:
      return WithValues(Tr("The VCI on %1 answered but refused the engine image %2. That file is the VCI "
                           "publisher's and comes with the wizard: install the wizard again to get a good copy."),
                        {d.port, d.image});
  }
  // Reached only by a value outside the enumeration, since each listed fault returns above.
  return {};
}

}  // namespace korvane
