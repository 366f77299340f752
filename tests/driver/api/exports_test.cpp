// The built library exports exactly the twenty functions, by name, and they
// answer when called through the dynamic loader. Built once per J2534
// integer width, each against its own library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "driver/api/tarvik_32.h"

namespace {

// Checks the built shared library from outside, in two ways that share this set. One test reads
// the dynamic symbol table through nm and compares it with the whole set, so a missing name and an
// extra one both fail. The other loads the library, looks up each name and calls one function
// through its address.
const std::set<std::string> kExports = {
    "PassThruOpen",          "PassThruClose",           "PassThruConnect",
    "PassThruDisconnect",    "PassThruReadMsgs",        "PassThruWriteMsgs",
    "PassThruStartPeriodicMsg", "PassThruStopPeriodicMsg", "PassThruStartMsgFilter",
    "PassThruStopMsgFilter", "PassThruSetProgrammingVoltage", "PassThruReadVersion",
    "PassThruGetLastError",  "PassThruIoctl",           "PassThruNSTDFlashInfo",
    "PassThruNSTDLoadLibrary", "PassThruNSTDSaveLog",   "PassThruNSTDUnloadLibrary",
    "PassThruNSTDWriteToLogA", "PassThruNSTDWriteToLogW"};

// The path starts from the running test binary, not the working directory: a test at /b/bin/t gets
// /b/bin/../lib/libTarvik_32.so. readlink writes no terminating zero, so its return value sets the
// string's length.
std::string LibraryPath() {
  std::array<char, 4096> exe{};
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  std::string dir(exe.data(), n > 0 ? static_cast<size_t>(n) : 0);
  dir.resize(dir.rfind('/'));
#ifdef TARVIK_J2534_FIXED32
  return dir + "/../lib/libTarvik_32_int32.so";
#else
  return dir + "/../lib/libTarvik_32.so";
#endif
}

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  const std::string command = "nm -D --defined-only '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  // An empty set cannot equal kExports, so a failed popen still fails the test.
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line counts only if it yields three fields; the third is the symbol name.
    if (fields >> address >> type >> name) names.insert(name);
  }
  return names;
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheTwentyFunctions) {
  EXPECT_EQ(DefinedDynamicSymbols(LibraryPath()), kExports);
}

TEST(Exports, FunctionsAnswerThroughTheDynamicLoader) {
  // RTLD_NOW resolves undefined functions here, so an unmet dependency fails the load instead of a
  // later call.
  void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const std::string& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;

  using ReadVersion = PT_LONG (*)(PT_ULONG, char*, char*, char*);
  auto read_version = reinterpret_cast<ReadVersion>(dlsym(library, "PassThruReadVersion"));
  char firmware[80], dll[80], api[80];
  // Nothing has opened a device, so the status is an error, yet the DLL and API version strings
  // must still be filled in.
  EXPECT_EQ(read_version(1, firmware, dll, api), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_STREQ(dll, "21.1.8");
  EXPECT_STREQ(api, "04.04");
  dlclose(library);
}

}  // namespace
