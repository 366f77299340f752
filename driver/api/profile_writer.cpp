#include "driver/api/profile_writer.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/log_files.h"

namespace tarvik {
namespace {

struct Section {
  std::string name;
  ProfileEntries entries;
};

// The writer keeps the content of the file it wrote last, so a new section
// costs one append instead of reading and rewriting the whole file.
class ProfileFile {
 public:
  bool Write(const std::string& path, const std::string& section, const ProfileEntries& entries) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (path != path_) Load(path);
    auto found = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == section; });
    if (found == sections_.end()) {
      Section added{section, {}};
      Merge(added.entries, entries);
      if (!platform::AppendWhole(path_, Text(added, !sections_.empty()))) return false;
      sections_.push_back(std::move(added));
      return true;
    }
    const ProfileEntries before = found->entries;
    Merge(found->entries, entries);
    if (found->entries == before) return true;
    std::string text;
    for (size_t i = 0; i < sections_.size(); ++i) text += Text(sections_[i], i != 0);
    if (platform::ReplaceWhole(path_, text)) return true;
    found->entries = before;
    return false;
  }

 private:
  static void Merge(ProfileEntries& into, const ProfileEntries& entries) {
    for (const auto& [key, value] : entries) {
      auto same = std::find_if(into.begin(), into.end(), [&](const auto& e) { return e.first == key; });
      if (same != into.end()) {
        same->second = value;
      } else {
        into.emplace_back(key, value);
      }
    }
  }

  static std::string Text(const Section& section, bool after_another) {
    std::string text = after_another ? "\n[" : "[";
    text += section.name + "]\n";
    for (const auto& [key, value] : section.entries) text += key + "=" + value + "\n";
    return text;
  }

  // Reads what the file already holds, so that writing into an existing
  // file keeps its sections.
  void Load(const std::string& path) {
    path_ = path;
    sections_.clear();
    std::string content;
    if (!platform::ReadWhole(path, content)) return;
    std::string_view rest = content;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        sections_.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      } else if (const size_t equals = line.find('='); equals != std::string_view::npos && !sections_.empty()) {
        Merge(sections_.back().entries, {{std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))}});
      }
    }
  }

  std::mutex mutex_;
  std::string path_;
  std::vector<Section> sections_;
};

}  // namespace

bool WriteProfileSection(const std::string& path, const std::string& section, const ProfileEntries& entries) {
  static ProfileFile file;
  return file.Write(path, section, entries);
}

}  // namespace tarvik
