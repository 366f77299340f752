// A J2534 driver library loaded at run time, as J2534 applications load one:
// dlopen (LoadLibrary on Windows) of the file, then each function looked up
// by name.
#pragma once

#include <string>
#include <type_traits>

#include "driver/api/j2534.h"
#include "tools/probe/probe_width.h"

namespace tarvik::probe::inline TARVIK_PROBE_WIDTH {

struct J2534Api {
  PT_LONG(PT_CALL* PassThruOpen)(void*, PT_ULONG*) = nullptr;
  PT_LONG(PT_CALL* PassThruClose)(PT_ULONG) = nullptr;
  PT_LONG(PT_CALL* PassThruConnect)(PT_ULONG, PT_ULONG, PT_ULONG, PT_ULONG, PT_ULONG*) = nullptr;
  PT_LONG(PT_CALL* PassThruDisconnect)(PT_ULONG) = nullptr;
  PT_LONG(PT_CALL* PassThruReadMsgs)(PT_ULONG, PASSTHRU_MSG*, PT_ULONG*, PT_ULONG) = nullptr;
  PT_LONG(PT_CALL* PassThruWriteMsgs)(PT_ULONG, PASSTHRU_MSG*, PT_ULONG*, PT_ULONG) = nullptr;
  PT_LONG(PT_CALL* PassThruStartMsgFilter)(PT_ULONG, PT_ULONG, PASSTHRU_MSG*, PASSTHRU_MSG*, PASSTHRU_MSG*,
                                    PT_ULONG*) = nullptr;
  PT_LONG(PT_CALL* PassThruReadVersion)(PT_ULONG, char*, char*, char*) = nullptr;
  PT_LONG(PT_CALL* PassThruGetLastError)(char*) = nullptr;
  PT_LONG(PT_CALL* PassThruIoctl)(PT_ULONG, PT_ULONG, void*, void*) = nullptr;
  PT_LONG(PT_CALL* PassThruNSTDFlashInfo)(char*, char*, char*, char*, char*, char*) = nullptr;
};

// Binds every function of `api` through `lookup(name)`, which gives the
// address of that name in the loaded file (dlsym, GetProcAddress) or NULL.
template <typename Lookup>
bool BindApi(J2534Api& api, Lookup lookup, std::string& error) {
  const auto bind = [&](const char* name, auto& slot) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lookup(name));
    if (slot == nullptr) error = std::string("the library has no function ") + name;
    return slot != nullptr;
  };
  return bind("PassThruOpen", api.PassThruOpen) && bind("PassThruClose", api.PassThruClose) &&
         bind("PassThruConnect", api.PassThruConnect) && bind("PassThruDisconnect", api.PassThruDisconnect) &&
         bind("PassThruReadMsgs", api.PassThruReadMsgs) && bind("PassThruWriteMsgs", api.PassThruWriteMsgs) &&
         bind("PassThruStartMsgFilter", api.PassThruStartMsgFilter) &&
         bind("PassThruReadVersion", api.PassThruReadVersion) &&
         bind("PassThruGetLastError", api.PassThruGetLastError) && bind("PassThruIoctl", api.PassThruIoctl) &&
         bind("PassThruNSTDFlashInfo", api.PassThruNSTDFlashInfo);
}

class J2534Library {
 public:
  J2534Library() = default;
  ~J2534Library();
  J2534Library(const J2534Library&) = delete;
  J2534Library& operator=(const J2534Library&) = delete;

  // Loads the file and every function the probe calls. False with a reason
  // in `error` when the file does not load or lacks a function.
  bool Load(const std::string& path, std::string& error);

  const J2534Api& Api() const { return api_; }

 private:
  void* handle_ = nullptr;
  J2534Api api_;
};

}  // namespace tarvik::probe
