// A path shortened to a width the way a file label shows it: leading folders
// give way to "..." first, the file name last.
#pragma once

#include <functional>
#include <string>

namespace tarvik::updater_ui {

// `fits` says whether a text fits the label. The result keeps the first
// folder and as many trailing parts as fit ("Fonts\...\Deep\c.ttf"), then
// only trailing parts ("...\c.ttf"); when even the last part does not fit it
// is returned as it is (the label cuts it).
std::string ShortenPath(const std::string& path, const std::function<bool(const std::string&)>& fits);

}  // namespace tarvik::updater_ui
