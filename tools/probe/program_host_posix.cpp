// The probe's host side on Linux: the library beside the program or in
// ../lib beside its folder, and SIGINT/SIGTERM setting the stop flag.
#include "tools/probe/program_host.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::probe {
namespace {

// A lock inside the atomic could deadlock if the signal interrupted the thread holding it.
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
// A handler receives only the signal number, so it finds the caller's flag through this pointer.
std::atomic<bool>* g_stop = nullptr;

void OnSignal(int) {
  if (g_stop != nullptr) *g_stop = true;
}

}  // namespace

std::string DefaultLibraryPath(std::string_view file) {
  char self[PATH_MAX];
  // readlink adds no terminator; one byte is held back for the one written below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string(file);
  self[n] = '\0';
  std::string folder(self);
  // Keeps the slash: '/opt/x/bin/vci_probe' becomes '/opt/x/bin/'.
  folder.erase(folder.rfind('/') + 1);
  const std::string beside = folder + std::string(file);
  struct stat info;
  if (::stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return beside;
  // Returned without a look at the file, so a missing library shows only when the path is used.
  return folder + "../lib/" + std::string(file);
}

const char* SettingsHint() {
  return "The library reads its connection settings from ~/.config/Korvane.reg\n"
         "($XDG_CONFIG_HOME); TARVIK_COM_DIR points its serial ports elsewhere.\n";
}

void InstallStopHandler(std::atomic<bool>& stop) {
  // Stored before the handlers are installed, so the first signal already finds it.
  g_stop = &stop;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tarvik::probe
