// The probe's host side on Linux: the library in ../lib beside the
// program's folder, and SIGINT/SIGTERM setting the stop flag.
#include "tools/probe/program_host.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

namespace tarvik::probe {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
std::atomic<bool>* g_stop = nullptr;

void OnSignal(int) {
  if (g_stop != nullptr) *g_stop = true;
}

}  // namespace

std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libTarvik_32.so";
  self[n] = '\0';
  std::string folder(self);
  folder.erase(folder.rfind('/'));
  return folder + "/../lib/libTarvik_32.so";
}

const char* SettingsHint() {
  return "The library reads its connection settings from ~/.config/Korvane.reg\n"
         "($XDG_CONFIG_HOME); TARVIK_COM_DIR points its serial ports elsewhere.\n";
}

void InstallStopHandler(std::atomic<bool>& stop) {
  g_stop = &stop;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tarvik::probe
