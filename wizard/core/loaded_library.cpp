// Asking the dynamic loader (dladdr) for the file behind an address.
#include "wizard/core/loaded_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "driver/api/tarvik_32.h"

namespace korvane {

// Turns an address inside a loaded module into the path of its file, with an empty string for each
// failure.
std::string LoadedFileOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return {};
  }
  std::error_code error;
  // The loader may report a relative name, which is completed from the current directory.
  const std::filesystem::path file = std::filesystem::absolute(info.dli_fname, error);
  if (error) return {};
  return file.lexically_normal().string();
}

// The address of one exported function is enough to identify the library.
std::string DriverLibraryFile() { return LoadedFileOf(reinterpret_cast<const void*>(&PassThruOpen)); }

}  // namespace korvane
