// Folder and file helpers of the update jobs (none of them follows a
// symbolic link below the folder it is given), the mapping of a manifest's
// relative path (backslashes) to a local path and to a URL path.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik::updater {

// Creates every missing folder level of `path`; false at the first level
// that cannot be created.
bool ForceFolders(const std::string& path);

// Deletes the folder's files and subfolders, then the folder itself (a
// failure there is ignored). False at the first entry that cannot be
// deleted; true when the folder does not exist. A symbolic link, the folder
// itself or one inside it, is removed as a link: what it points at is never
// touched.
bool RemoveTree(const std::string& folder);

// The first symbolic link on the way from the folder `root` (ending in "/")
// down to `root` + `relative`, the last level included, as a failure text
// naming it; "" when there is none (levels that do not exist end the walk).
// The jobs call it before they create, write, rename or delete anything
// below the installation folder.
std::string LinkOnPath(const std::string& root, const std::string& relative);

// Writes all of `size` bytes (retrying after signals); false on an error,
// with errno telling which.
bool WriteAll(int fd, const char* data, size_t size);

// Replaces `path` by `text`: written to a new file beside it (never through
// a link), flushed to disk, renamed over it and the folder flushed. "" or a
// failure text with the system's reason.
std::string WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode = 0644);

// A manifest relative path ("Fonts\Roboto.ttf") as a local relative path
// ("Fonts/Roboto.ttf").
std::string LocalRelative(const std::string& relative);

// True when the relative path stays inside the folder it is relative to: not
// empty, not absolute, and no ".." or "." component.
bool IsContainedRelative(const std::string& relative);

// True when `text` holds a control character (below 32, or 127), which no
// name the update writes or shows may carry.
bool HasControlCharacter(const std::string& text);

// The relative path as it travels in a URL: backslashes become "/", bytes
// below 32 or above 127 and space, '#', '%', '*', '+', '<', '>' become %XX.
std::string EncodeUrlPath(const std::string& relative);

// The folder part of a local path ("a/b/c.txt" gives "a/b"), "" when none.
std::string FolderOf(const std::string& path);

}  // namespace tarvik::updater
