// What the vci_probe program needs from the system it runs on: where the
// driver library lies by default, where its settings are read from (for
// the help text), and a stop flag set by Ctrl-C.
#pragma once

#include <atomic>
#include <string>

namespace tarvik::probe {

// The driver library the probe loads when none is named: the shipped
// library beside the program (Linux: lib/ beside bin/).
std::string DefaultLibraryPath();

// A line or two for the help text: where the library's settings live.
const char* SettingsHint();

// Makes Ctrl-C (and a termination request) set `stop` instead of ending
// the program, so the session can close the device first.
void InstallStopHandler(std::atomic<bool>& stop);

}  // namespace tarvik::probe
