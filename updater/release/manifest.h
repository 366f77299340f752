// Reading a release manifest: the application element, its folders and
// files, the language filter and the include and exclude lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarvik::updater {

// The largest "sz" taken (1 TiB): far above any release file, and small
// enough that no sum of sizes or progress figure can overflow.
inline constexpr int64_t kMaxFileSize = int64_t{1} << 40;
// Elements nested deeper than this are refused.
inline constexpr size_t kMaxManifestDepth = 256;
// The application element's attribute that orders releases: the publication
// time in seconds since 1970 (UTC). The release tool writes it; the
// signature covers it.
inline constexpr char kPublishedAttribute[] = "published";

struct ManifestEntry {
  std::string name;  // relative path with backslashes
  std::string crc;
  std::string size;
  std::string sha256;  // "" when the manifest gives none
};

struct ManifestFilter {
  std::string app_name;
  std::string language;
  // Lower-cased relative paths; an empty include set lets every file pass.
  std::unordered_set<std::string> include;
  std::unordered_set<std::string> exclude;
};

// The first two-character folder name of a path, upper-cased ("" if none),
// after dropping a drive prefix.
std::string LanguageFolderOf(const std::string& path);

// Whether a folder is used by an installation of `language`.
bool LanguagePasses(const std::string& folder, const std::string& language);

// ASCII letters lower-cased; every other byte (UTF-8 included) kept, in any
// locale.
std::string LowerCase(std::string text);

// `text` as a number when it is 1 to `max_digits` (at most 18) decimal
// digits, no sign and no space; false, leaving `value` alone, otherwise.
bool DecimalValue(const std::string& text, size_t max_digits, int64_t& value);

// Parses `text` and appends the selected files to `entries`. Returns "" on
// success, else the failure text (not XML, nested too deep, no application
// element, a size that is not decimal or above kMaxFileSize, a path leaving
// the installation folder or holding a control character).
// `abort_test` runs before each file and may throw to stop the parse.
// `published`, when given, receives the publication time (-1 without one).
std::string ParseManifest(const std::string& text, const ManifestFilter& filter,
                          const std::function<void()>& abort_test, std::vector<ManifestEntry>& entries,
                          int64_t* published = nullptr);

}  // namespace tarvik::updater
