// Loading a J2534 library with dlopen and binding the probe's functions.
#include "tools/probe/j2534_library.h"

#include <dlfcn.h>

namespace tarvik::probe::inline TARVIK_PROBE_WIDTH {

J2534Library::~J2534Library() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

bool J2534Library::Load(const std::string& path, std::string& error) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : "cannot load " + path;
    return false;
  }
  return BindApi(api_, [this](const char* name) { return ::dlsym(handle_, name); }, error);
}

}  // namespace tarvik::probe
