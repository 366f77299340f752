// Loading a J2534 library with LoadLibraryW and binding the probe's
// functions by their plain names, as Windows J2534 applications do.
#include "tools/probe/j2534_library.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace tarvik::probe {
namespace {

// Load opens the library and binds its functions, and this helper turns a Windows error code into
// the reason it reports, such as "error 126: " and the system's text, or the bare number when
// there is none. The handle stays with the object until the destructor frees it.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  // System messages usually end in a line break, which would split the sentence Load builds around
  // them.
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
  // When a name is missing, binding stops there and `error` names it; the library stays loaded
  // until the destructor runs.
  return BindApi(api_, [this](const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
  }, error);
}

}  // namespace tarvik::probe
