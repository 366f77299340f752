// Which manifest entry each staged copy was downloaded for. A partial copy
// is continued only when the new manifest's entry is the same one (same
// SHA-256, or same fingerprint and size where there is none); otherwise the
// bytes already there may belong to another version of the file.
#pragma once

#include <map>
#include <string>

namespace tarvik::updater {

inline constexpr char kStagedEntriesName[] = ".staged-entries";

// The identity of a manifest entry.
std::string EntryIdentity(const std::string& sha256, const std::string& crc, const std::string& size);

// Relative path (as in the manifest) -> identity, from the staging folder
// `staging` (ending in "/"); empty when there is no record.
std::map<std::string, std::string> ReadStagedEntries(const std::string& staging);

// Writes the whole record; "" or the failure text.
std::string WriteStagedEntries(const std::string& staging, const std::map<std::string, std::string>& entries);

}  // namespace tarvik::updater
