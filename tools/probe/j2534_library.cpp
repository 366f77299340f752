// Loading a J2534 library with dlopen and binding the probe's functions.
#include "tools/probe/j2534_library.h"

#include <dlfcn.h>

namespace tarvik::probe::inline TARVIK_PROBE_WIDTH {
namespace {

template <typename Function>
bool Bind(void* handle, const char* name, Function& slot, std::string& error) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  if (slot == nullptr) error = std::string("the library has no function ") + name;
  return slot != nullptr;
}

}  // namespace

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
  return Bind(handle_, "PassThruOpen", api_.PassThruOpen, error) &&
         Bind(handle_, "PassThruClose", api_.PassThruClose, error) &&
         Bind(handle_, "PassThruConnect", api_.PassThruConnect, error) &&
         Bind(handle_, "PassThruDisconnect", api_.PassThruDisconnect, error) &&
         Bind(handle_, "PassThruReadMsgs", api_.PassThruReadMsgs, error) &&
         Bind(handle_, "PassThruWriteMsgs", api_.PassThruWriteMsgs, error) &&
         Bind(handle_, "PassThruStartMsgFilter", api_.PassThruStartMsgFilter, error) &&
         Bind(handle_, "PassThruReadVersion", api_.PassThruReadVersion, error) &&
         Bind(handle_, "PassThruGetLastError", api_.PassThruGetLastError, error) &&
         Bind(handle_, "PassThruIoctl", api_.PassThruIoctl, error) &&
         Bind(handle_, "PassThruNSTDFlashInfo", api_.PassThruNSTDFlashInfo, error);
}

}  // namespace tarvik::probe
