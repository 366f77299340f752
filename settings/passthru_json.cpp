// Writing the ~/.passthru description of the 32-bit-integer driver library.
#include "settings/passthru_json.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/home_folder.h"
#include "platform/registry_files.h"
#include "settings/settings_keys.h"

namespace tarvik::settings {

// Builds the JSON description and puts it into the user's folder. WritePassThruJson checks the
// library path first, then finds the folder, and only then creates or replaces a file, so a bad
// path or a missing home folder leaves the disk as it was. PassThruJsonText and Int32LibraryBeside
// work on strings alone and do not look at the disk.
std::string PassThruJsonText(const std::string& library_path) {
  // The protocols the VCI serves; the J1850 and SCI ones it lacks are
  // written as false rather than left out, so a reader needs no default.
  nlohmann::ordered_json description = {
      {"NAME", "RX4410/RX4411"},
      {"VENDOR", "Quorbin"},
      {"FUNCTION_LIB", library_path},
      {"CAN", true},
      {"ISO15765", true},
      {"ISO14230", true},
      {"ISO9141", true},
      {"J1850PWM", false},
      {"J1850VPW", false},
      {"SCI_A_ENGINE", false},
      {"SCI_A_TRANS", false},
      {"SCI_B_ENGINE", false},
      {"SCI_B_TRANS", false},
  };
  return description.dump(4) + "\n";
}

std::string PassThruJsonFolder() {
  const std::string home = platform::HomeFolder();
  return home.empty() ? std::string() : home + "/.passthru";
}

// Keeps everything up to the last slash: "/opt/t/libTarvik_32.so" gives
// "/opt/t/libTarvik_32_int32.so". A bare name gives a bare name, which WritePassThruJson refuses
// as not absolute.
std::string Int32LibraryBeside(const std::string& library_path) {
  const size_t slash = library_path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : library_path.substr(0, slash + 1);
  return folder + std::string(kDriverLibraryInt32File);
}

bool WritePassThruJson(const std::string& library_path, std::string& written, std::string& error) {
  if (library_path.empty() || library_path.front() != '/') {
    error = "the library path '" + library_path + "' is not absolute";
    return false;
  }
  struct stat info;
  char resolved[PATH_MAX];
  // stat follows links, so a link to a regular file passes; realpath then supplies the path that
  // the description names.
  if (::stat(library_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::realpath(library_path.c_str(), resolved) == nullptr) {
    error = "there is no library file " + library_path;
    return false;
  }
  const std::string folder = PassThruJsonFolder();
  if (folder.empty()) {
    error = "there is no home folder (set HOME)";
    return false;
  }
  // Set before the write, so it names the target even when the write fails; the earlier failures
  // leave it unchanged.
  written = folder + "/" + std::string(kPassThruJsonFile);
  if (!platform::MakeParentFolders(written) || !platform::ReplaceFileAtomically(written, PassThruJsonText(resolved))) {
    error = "cannot write " + written;
    return false;
  }
  return true;
}

}  // namespace tarvik::settings
