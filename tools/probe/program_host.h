// What the vci_probe program needs from the system it runs on: where the
// driver library lies by default, where its settings are read from (for
// the help text), and a stop flag set by Ctrl-C.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace tarvik::probe {

// The driver library file `file` the probe loads when none is named: the
// one beside the program (an installation), on Linux else in lib/ beside
// the program's bin/ folder (a build tree).
std::string DefaultLibraryPath(std::string_view file);

// A line or two for the help text: where the library's settings live.
const char* SettingsHint();

// Makes Ctrl-C (and a termination request) set `stop` instead of ending
// the program, so the session can close the device first.
void InstallStopHandler(std::atomic<bool>& stop);

}  // namespace tarvik::probe
