#include "driver/api/profile_writer.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "driver/api/call_batch.h"
#include "platform/log_files.h"

namespace tarvik {
namespace {

// Whether this thread may have sections held: spares a call that recorded
// nothing the writer's lock at its end.
thread_local bool t_holding = false;

struct Section {
  std::string name;
  ProfileEntries entries;
};

void Merge(ProfileEntries& into, const ProfileEntries& entries) {
  for (const auto& entry : entries) {
    auto same = std::find_if(into.begin(), into.end(), [&](const auto& e) { return e.first == entry.first; });
    if (same != into.end()) {
      same->second = entry.second;
    } else {
      into.push_back(entry);
    }
  }
}

// Appends the section's lines to `text`, a blank line first when another
// section stands before it.
void AppendText(const std::string& name, const ProfileEntries& entries, bool after_another, std::string& text) {
  size_t size = name.size() + 4;
  for (const auto& [key, value] : entries) size += key.size() + value.size() + 2;
  text.reserve(text.size() + size);
  if (after_another) text += '\n';
  text += '[';
  text += name;
  text += "]\n";
  for (const auto& [key, value] : entries) {
    text += key;
    text += '=';
    text += value;
    text += '\n';
  }
}

bool HasRepeatedKey(const ProfileEntries& entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (entries[i].first == entries[j].first) return true;
    }
  }
  return false;
}

// The sections of a file's content in file order; a section or key that
// appears twice is kept once, with its last values.
std::vector<Section> Parse(std::string_view rest) {
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> index;
  Section* current = nullptr;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name(line.substr(1, line.size() - 2));
      auto [at, added] = index.emplace(name, sections.size());
      if (added) sections.push_back({std::move(name), {}});
      current = &sections[at->second];
    } else if (const size_t equals = line.find('='); equals != std::string_view::npos && current != nullptr) {
      Merge(current->entries, {{std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))}});
    }
  }
  return sections;
}

size_t NameKey(std::string_view name) { return std::hash<std::string_view>{}(name); }

// The writer remembers which sections the file it wrote last holds and keeps
// that file open: a new section costs one write, and only a section written
// again (rare in a call record) costs reading and replacing the file.
class ProfileFile {
 public:
  bool Write(const std::string& path, const std::string& section, const ProfileEntries& entries) {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool batched = InCallBatch();
    if (!batched || path != path_) WriteHeld();
    if (path != path_) Load(path);
    // One look-up: the name is entered now and taken out again when the
    // section does not get written.
    const auto [name, is_new] = names_.insert(NameKey(section));
    if (is_new) {
      const bool after_another = names_.size() > 1;
      const size_t before = held_.size();
      try {
        // A key given twice keeps its last value, in the place of its first.
        ProfileEntries merged;
        if (HasRepeatedKey(entries)) Merge(merged, entries);
        const ProfileEntries& kept = merged.empty() ? entries : merged;
        if (!file_.IsOpen() && !file_.Open(path_)) {
          names_.erase(name);
          return false;
        }
        if (batched) {
          t_holding = true;
          AppendText(section, kept, after_another, held_);
          return true;
        }
        added_.clear();
        AppendText(section, kept, after_another, added_);
      } catch (...) {
        held_.resize(before);
        names_.erase(name);
        throw;
      }
      if (!file_.Append(added_)) {
        names_.erase(name);
        return false;
      }
      return true;
    }
    // The file is read back: the held sections must be in it first.
    WriteHeld();
    std::string content;
    platform::ReadWhole(path_, content);
    std::vector<Section> sections = Parse(content);
    auto found = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.name == section; });
    if (found == sections.end()) found = sections.insert(sections.end(), Section{section, {}});
    Merge(found->entries, entries);
    std::string text;
    for (size_t i = 0; i < sections.size(); ++i) AppendText(sections[i].name, sections[i].entries, i != 0, text);
    if (!platform::ReplaceWhole(path_, text)) return false;
    // The name now stands for the new file; appends go there.
    file_.Close();
    names_.clear();
    for (const Section& s : sections) names_.insert(NameKey(s.name));
    return true;
  }

  void WriteHeldSections() {
    if (!t_holding) return;
    t_holding = false;
    std::lock_guard<std::mutex> guard(mutex_);
    WriteHeld();
  }

 private:
  // Appends the held sections; when that fails the file is cut back, and
  // the names it holds are read again from it.
  void WriteHeld() {
    if (held_.empty()) return;
    const bool written = file_.Append(held_);
    held_.clear();
    if (!written) Load(path_);
  }

  void Load(const std::string& path) {
    path_ = path;
    file_.Close();
    names_.clear();
    std::string content;
    if (!platform::ReadWhole(path, content)) return;
    for (const Section& s : Parse(content)) names_.insert(NameKey(s.name));
  }

  std::mutex mutex_;
  std::string path_;
  // The sections the file holds, by a hash of their names: a record holds
  // thousands, and a hash that two names share only sends a new section
  // the long way (read back, replaced), which writes it just as well.
  std::unordered_set<size_t> names_;
  platform::AppendFile file_;
  std::string added_;  // the text of a new section, kept for the next
  std::string held_;   // the text of the sections a batch holds
};

ProfileFile& TheProfileFile() {
  static ProfileFile file;
  return file;
}

}  // namespace

bool WriteProfileSection(const std::string& path, const std::string& section, const ProfileEntries& entries) {
  return TheProfileFile().Write(path, section, entries);
}

void WriteHeldProfileSections() noexcept {
  try {
    TheProfileFile().WriteHeldSections();
  } catch (...) {
  }
}

}  // namespace tarvik
