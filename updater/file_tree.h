// Folder helpers of the update jobs, the mapping of a manifest's relative
// path (backslashes) to a local path and to a URL path.
#pragma once

#include <string>

namespace tarvik::updater {

// Creates every missing folder level of `path`; false at the first level
// that cannot be created.
bool ForceFolders(const std::string& path);

// Deletes the folder's files and subfolders, then the folder itself (a
// failure there is ignored). False at the first entry that cannot be
// deleted; true when the folder does not exist.
bool RemoveTree(const std::string& folder);

// A manifest relative path ("Fonts\Roboto.ttf") as a local relative path
// ("Fonts/Roboto.ttf").
std::string LocalRelative(const std::string& relative);

// True when the relative path stays inside the folder it is relative to: not
// empty, not absolute, and no ".." or "." component.
bool IsContainedRelative(const std::string& relative);

// The relative path as it travels in a URL: backslashes become "/", bytes
// below 32 or above 127 and space, '#', '%', '*', '+', '<', '>' become %XX.
std::string EncodeUrlPath(const std::string& relative);

// The folder part of a local path ("a/b/c.txt" gives "a/b"), "" when none.
std::string FolderOf(const std::string& path);

}  // namespace tarvik::updater
