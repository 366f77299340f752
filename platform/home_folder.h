// The user's home folder on POSIX, for the settings, the trace and the
// driver descriptions that live below it.
#pragma once

#include <string>

namespace tarvik::platform {

// $HOME when absolute, else the user database's entry for the effective
// user; empty when neither gives an absolute folder.
std::string HomeFolder();

}  // namespace tarvik::platform
