// The room left on a file system and how a message says it: the download
// job and the setup program's install both refuse to start what cannot fit.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::updater {

// The bytes an ordinary user may still write on the file system that holds
// `folder` (statvfs); false with errno set when that cannot be told.
bool FreeBytes(const std::string& folder, uint64_t& free_bytes);

// "%.1f MiB" of a byte count.
std::string MiBText(uint64_t bytes);

}  // namespace tarvik::updater
