// Finding J2534 drivers the way Linux applications of the ~/.passthru kind
// do: list the folder, read every ".json" file as one JSON object, and take
// the driver's name, vendor, library path and protocol flags from it.
#pragma once

#include <string>
#include <vector>

namespace tarvik::probe {

struct PassThruEntry {
  std::string file;          // the description's path
  std::string name;          // "NAME"
  std::string vendor;        // "VENDOR"
  std::string function_lib;  // "FUNCTION_LIB"
  std::vector<std::string> protocols;  // the protocol flags that are true, in a fixed order
};

// The descriptions in `folder`, in file name order. A file that is no
// regular file, is larger than 64 KiB, is no JSON object, lacks a text
// NAME, VENDOR or FUNCTION_LIB, names a FUNCTION_LIB that is no absolute
// path, or may not be trusted (path_trust.h: another user's, or in a
// folder others may write) is left out and explained in `problems`.
// A missing folder gives no entries and one problem.
std::vector<PassThruEntry> ListPassThruDrivers(const std::string& folder, std::vector<std::string>& problems);

}  // namespace tarvik::probe
