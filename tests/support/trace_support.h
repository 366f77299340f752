// Helpers for tests of the trace: a log folder of the test's own, the files
// read back (the call record through Python's configparser, a standard INI
// reader), and a way to leave no trace file open behind a test.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "driver/api/trace_printer.h"
#include "tests/support/command_output.h"
#include "tests/support/file_text.h"

namespace tarvik::testing {

using IniFile = std::map<std::string, std::map<std::string, std::string>>;

// Reads an INI file with configparser (strict: a repeated section or key is
// an error) and returns its sections; `ok` is false when Python refused it.
inline IniFile ReadIniWithConfigParser(const std::string& path, bool& ok) {
  static const char kScript[] =
      "import configparser, sys\n"
      "p = configparser.ConfigParser(interpolation=None, strict=True)\n"
      "p.optionxform = str\n"
      "p.read_file(open(sys.argv[1], encoding='utf-8'))\n"
      "for s in p.sections():\n"
      "    for k, v in p.items(s):\n"
      "        print(s + '\\t' + k + '\\t' + v)\n";
  const std::string command = "python3 -c \"$TARVIK_INI_SCRIPT\" '" + path + "'";
  ::setenv("TARVIK_INI_SCRIPT", kScript, 1);
  IniFile ini;
  std::string output;
  ok = RunCommand(command, output) == 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    ini[line.substr(0, first)][line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
  }
  return ini;
}

// Points TARVIK_LOG_DIR at `folder` for the life of this object.
class LogFolderOverride {
 public:
  explicit LogFolderOverride(const std::string& folder) {
    if (const char* old = ::getenv("TARVIK_LOG_DIR")) previous_ = old, had_previous_ = true;
    ::setenv("TARVIK_LOG_DIR", folder.c_str(), 1);
  }
  ~LogFolderOverride() {
    if (had_previous_) {
      ::setenv("TARVIK_LOG_DIR", previous_.c_str(), 1);
    } else {
      ::unsetenv("TARVIK_LOG_DIR");
    }
  }
  LogFolderOverride(const LogFolderOverride&) = delete;
  LogFolderOverride& operator=(const LogFolderOverride&) = delete;

 private:
  std::string previous_;
  bool had_previous_ = false;
};

// Closes the open trace file the only way the library offers: reopening it
// where no folder can be made, so texts go to the ring again.
inline void DetachTraceFile() {
  LogFolderOverride nowhere("/dev/null/no-folder");
  OpenTraceFile();
}

}  // namespace tarvik::testing
