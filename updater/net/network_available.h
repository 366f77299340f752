// Whether the machine has a network connection: an interface that is up, is
// not the loopback interface and has an address.
#pragma once

#include <string>

namespace tarvik::updater {

// True when connected; otherwise false with `detail` naming why.
bool NetworkAvailable(std::string& detail);

}  // namespace tarvik::updater
