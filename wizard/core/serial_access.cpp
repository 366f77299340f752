// Looking for the packaged CP210x access rule, and the installer's failure
// in words.
#include "wizard/core/serial_access.h"

#include <sys/stat.h>

#include "wizard/core/connection_diagnosis.h"
#include "i18n/translator.h"

namespace korvane {
namespace {

// pkexec's exit codes when the user dismissed its prompt, and when the
// rights were not granted (or it could not ask).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Trailing blanks and line ends are dropped before the search, so empty lines at the end do not
// hide the message: "a\nb \n\n" gives "b". Output of nothing but white space gives an empty
// string, and AccessInstallerReason then falls back to how the run ended.
std::string LastLine(const std::string& output) {
  std::size_t end = output.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  const std::size_t start = output.find_last_of('\n', end);
  const std::size_t first = start == std::string::npos ? 0 : start + 1;
  return output.substr(first, end - first + 1);
}

}  // namespace

std::string PackagedSerialAccessRule(const std::string& root) {
  for (const char* folder : {"/lib/udev/rules.d/", "/usr/lib/udev/rules.d/"}) {
    const std::string path = root + folder + "70-korvane-cp210x.rules";
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts, while a directory of that
    // name does not.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return {};
}

std::string AccessInstallerReason(const ProgramRun& run) {
  if (run.signal == 0 && run.exit_code == kPkexecDismissed) {
    return Tr("The request for administrator rights was dismissed.");
  }
  if (run.signal == 0 && run.exit_code == kPkexecNotAuthorized) {
    return Tr("Administrator rights were not granted.");
  }
  if (const std::string line = LastLine(run.output); !line.empty()) return line;
  // Tested before the exit code, which is still -1 after a signal and would tell the user nothing.
  if (run.signal != 0) return WithValues(Tr("It was stopped by signal %1."), {std::to_string(run.signal)});
  return WithValues(Tr("It ended with exit code %1."), {std::to_string(run.exit_code)});
}

std::string ShellWord(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789_./-+") == std::string::npos;
  if (plain) return path;
  std::string word = "'";
  // Nothing can be escaped inside single quotes, so a quote in the path closes the word, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace korvane
