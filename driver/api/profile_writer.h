// The call record's profile-string writer: INI sections of key=value lines.
// A key written again keeps its last value, the file is created by the
// first write, and no crash of the application leaves half a file: a new
// section is appended in one write (cut back if it does not fit), a changed
// one is written to a temporary file renamed over the old. The sections an
// export call writes before its body are appended together before the body
// runs, the others together as it returns (see CallBatch).
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarvik {

using ProfileEntry = std::pair<std::string, std::string>;
using ProfileEntries = std::vector<ProfileEntry>;

// Writes every key of `entries`, in order, into `section` of the file at
// `path`. False when the file could not be written; it is then unchanged.
// Inside a CallBatch a new section is held behind the ones the batch holds
// already (true then says it was taken), and all of them are appended in
// one write by WriteHeldProfileSections, or before the file is written
// any other way.
bool WriteProfileSection(const std::string& path, const std::string& section, std::span<const ProfileEntry> entries);

// Appends the held sections in one write, cut back whole when it fails;
// nothing when none are held.
void WriteHeldProfileSections() noexcept;

}  // namespace tarvik
