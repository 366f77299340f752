// Reading a data file that ships beside the library (the engine image).
// Only a regular file read whole counts: a folder, a FIFO, a device or a
// file that fails partway is told apart from a missing file, and opening
// never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::platform {

enum class DataFileRead {
  kRead,        // `bytes` holds the file's first bytes, up to the limit
  kMissing,     // no file of that name
  kNotRegular,  // a folder, FIFO, device or socket
  kUnreadable,  // could not be opened, or the read failed or came up short
};

// Reads the first `limit` bytes of the file (all of a shorter one) into
// `bytes`. `bytes` is left empty unless the result is kRead.
DataFileRead ReadDataFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes);

}  // namespace tarvik::platform
