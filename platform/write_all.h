// Writing a whole buffer to a POSIX descriptor.
#pragma once

#include <cstddef>

namespace tarvik::platform {

// Writes all `length` bytes, resuming after interruptions and short writes;
// false when a write fails or writes nothing.
bool WriteAll(int fd, const char* data, size_t length);

}  // namespace tarvik::platform
