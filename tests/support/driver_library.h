// The built driver library, loaded with dlopen the way J2534 applications
// load it (from lib/ beside the test program's bin/), with the functions
// the end-to-end tests call.
#pragma once

#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>

#include "tools/probe/j2534_library.h"

namespace tarvik::testing {

inline std::string BuiltDriverLibraryPath() {
  std::array<char, 4096> exe{};
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  std::string dir(exe.data(), n > 0 ? static_cast<size_t>(n) : 0);
  dir.resize(dir.rfind('/'));
  return dir + "/../lib/libTarvik_32.so";
}

// The library, loaded once per test program: its state lives from load to
// unload, as in an application.
inline const probe::J2534Api& DriverLibrary() {
  static probe::J2534Library library;
  static const bool loaded = [] {
    std::string error;
    if (!library.Load(BuiltDriverLibraryPath(), error)) throw std::runtime_error(error);
    return true;
  }();
  (void)loaded;
  return library.Api();
}

}  // namespace tarvik::testing
