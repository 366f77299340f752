// The probe's host side on Windows: Tarvik_32.dll beside vci_probe.exe,
// and a console control handler that turns Ctrl-C, Ctrl-Break and the
// console's closing into the stop flag.
#include "tools/probe/program_host.h"

#include <windows.h>

#include <vector>

#include "platform/wide_text.h"

namespace tarvik::probe {
namespace {

std::atomic<bool>* g_stop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  if (g_stop == nullptr) return FALSE;
  *g_stop = true;
  return TRUE;
}

}  // namespace

std::string DefaultLibraryPath(std::string_view file) {
  std::vector<wchar_t> self(32768);
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) return std::string(file);
  std::wstring folder(self.data(), n);
  const size_t slash = folder.find_last_of(L"\\/");
  folder.erase(slash == std::wstring::npos ? 0 : slash + 1);
  return platform::Utf8FromWide(folder) + std::string(file);
}

const char* SettingsHint() {
  return "The library reads its connection settings from the registry key\n"
         "HKEY_CURRENT_USER\\Software\\Korvane (written by the Korvane wizard).\n";
}

void InstallStopHandler(std::atomic<bool>& stop) {
  g_stop = &stop;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace tarvik::probe
