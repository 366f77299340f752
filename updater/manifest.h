// Reading a release manifest: the application element, its folders and
// files, the language filter and the include and exclude lists.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarvik::updater {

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

std::string LowerCase(std::string text);

// Parses `text` and appends the selected files to `entries`. Returns "" on
// success, else the failure text (not XML, no application element, a size
// that is not decimal, a path leaving the installation folder).
// `abort_test` runs before each file and may throw to stop the parse.
std::string ParseManifest(const std::string& text, const ManifestFilter& filter,
                          const std::function<void()>& abort_test, std::vector<ManifestEntry>& entries);

}  // namespace tarvik::updater
