// The built driver library, loaded with dlopen the way J2534 applications
// load it (from lib/ beside the test program's bin/), with the functions
// the end-to-end tests call: libTarvik_32.so, or libTarvik_32_int32.so in
// a test built with TARVIK_J2534_FIXED32.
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
#ifdef TARVIK_J2534_FIXED32
  return dir + "/../lib/libTarvik_32_int32.so";
#else
  return dir + "/../lib/libTarvik_32.so";
#endif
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
