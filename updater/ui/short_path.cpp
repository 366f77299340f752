// Shortening by parts, separators '\' and '/'.
#include "updater/ui/short_path.h"

#include <vector>

namespace tarvik::updater_ui {

// Splits the path at both separators, then offers shortened candidates to `fits` and returns the
// first one accepted. A path without a separator comes back unchanged, since it has no folder to
// drop.
std::string ShortenPath(const std::string& path, const std::function<bool(const std::string&)>& fits) {
  if (fits(path)) return path;
  std::vector<std::string> parts;
  std::vector<char> separators;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      separators.push_back(c);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  if (parts.size() < 2) return path;
  auto tail = [&](size_t from) {
    std::string text;
    // The separator before parts[i] is separators[i - 1], so `from` must be at least 1.
    for (size_t i = from; i < parts.size(); ++i) text += std::string(1, separators[i - 1]) + parts[i];
    return text;
  };
  // "a\b\c\d" gives "a\...\c\d", then "a\...\d".
  for (size_t from = 2; from < parts.size(); ++from) {
    const std::string text = parts[0] + separators[0] + "..." + tail(from);
    if (fits(text)) return text;
  }
  for (size_t from = 1; from < parts.size(); ++from) {
    const std::string text = "..." + tail(from);
    if (fits(text)) return text;
  }
  return parts.back();
}

}  // namespace tarvik::updater_ui
