// Loading a J2534 library with LoadLibraryW and binding the probe's
// functions by their plain names, as Windows J2534 applications do.
#include "tools/probe/j2534_library.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace tarvik::probe {
namespace {

template <typename Function>
bool Bind(void* handle, const char* name, Function& slot, std::string& error) {
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name)));
  if (slot == nullptr) error = std::string("the library has no function ") + name;
  return slot != nullptr;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  return "error " + std::to_string(code) + (message.empty() ? "" : ": " + platform::Utf8FromWide(message));
}

}  // namespace

J2534Library::~J2534Library() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

bool J2534Library::Load(const std::string& path, std::string& error) {
  handle_ = ::LoadLibraryW(platform::WideFromUtf8(path).c_str());
  if (handle_ == nullptr) {
    error = "cannot load " + path + " (" + SystemMessage(::GetLastError()) + ")";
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
