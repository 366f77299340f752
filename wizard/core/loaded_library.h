// Which file the dynamic loader actually took the driver library from. The
// J2534 registration must name that file, whatever run path or library
// path found it, so that an application following the registration loads
// the same library the wizard tested.
#pragma once

#include <string>

namespace korvane {

// The absolute, lexically normal path of the file that holds the code or
// data at `address`, as the dynamic loader reports it; empty when the
// loader knows no file for it.
std::string LoadedFileOf(const void* address);

// The file the driver library's exports were loaded from; empty when the
// loader cannot say.
std::string DriverLibraryFile();

}  // namespace korvane
