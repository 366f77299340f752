// Whether the Debian package has installed the udev rule that gives the
// seated user access to CP210x bridges, in which case DRIVERS says so
// instead of running the access installer.
#pragma once

#include <string>

namespace korvane {

// The packaged rule's path below `root` ("" for the real system):
// lib/udev/rules.d or usr/lib/udev/rules.d, 70-korvane-cp210x.rules; empty
// when neither holds it.
std::string PackagedSerialAccessRule(const std::string& root = {});

}  // namespace korvane
