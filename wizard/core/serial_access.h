// The CP210x access installer as DRIVERS meets it: whether the Debian
// package has installed the udev rule already (DRIVERS then says so instead
// of running the installer), and what to tell the user when the installer
// failed: why, and the command that does the same by hand.
#pragma once

#include <string>

#include "wizard/core/utilities.h"

namespace korvane {

// The packaged rule's path below `root` ("" for the real system):
// lib/udev/rules.d or usr/lib/udev/rules.d, 70-korvane-cp210x.rules; empty
// when neither holds it.
std::string PackagedSerialAccessRule(const std::string& root = {});

// Why a run of the installer did not succeed, in the current language: a declined or refused request for administrator rights (pkexec
// ends with 126 or 127), else the last line the installer wrote, else how
// it ended.
std::string AccessInstallerReason(const ProgramRun& run);

// `path` as one shell word (quoted when it needs to be).
std::string ShellWord(const std::string& path);

}  // namespace korvane
