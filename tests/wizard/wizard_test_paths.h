// Where the wizard's tests find what the build puts beside the programs in
// bin/: the compiled catalogues, the fonts, the access installer.
#pragma once

#include <unistd.h>

#include <string>

namespace korvane::testing {

inline std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string exe(path, static_cast<std::size_t>(length));
  return exe.substr(0, exe.rfind('/'));
}

inline std::string CatalogueFolder() { return ProgramFolder() + "/locale"; }

}  // namespace korvane::testing
