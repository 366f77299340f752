// The call record's profile-string writer: INI sections of key=value lines.
// A key written again keeps its last value, the file is created by the
// first write, and no crash of the application leaves half a file: a new
// section is appended in one write (cut back if it does not fit), a changed
// one is written to a temporary file renamed over the old.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarvik {

using ProfileEntries = std::vector<std::pair<std::string, std::string>>;

// Writes every key of `entries`, in order, into `section` of the file at
// `path`. False when the file could not be written; it is then unchanged.
bool WriteProfileSection(const std::string& path, const std::string& section, const ProfileEntries& entries);

}  // namespace tarvik
