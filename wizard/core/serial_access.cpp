// Looking for the packaged CP210x access rule.
#include "wizard/core/serial_access.h"

#include <sys/stat.h>

namespace korvane {

std::string PackagedSerialAccessRule(const std::string& root) {
  for (const char* folder : {"/lib/udev/rules.d/", "/usr/lib/udev/rules.d/"}) {
    const std::string path = root + folder + "70-korvane-cp210x.rules";
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return {};
}

}  // namespace korvane
