#include "driver/api/profile_writer.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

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

void Merge(ProfileEntries& into, std::span<const ProfileEntry> entries) {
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
void AppendText(const std::string& name, std::span<const ProfileEntry> entries, bool after_another, std::string& text) {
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

bool HasRepeatedKey(std::span<const ProfileEntry> entries) {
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
      const ProfileEntry entry{std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))};
      Merge(current->entries, std::span<const ProfileEntry>(&entry, 1));
    }
  }
  return sections;
}

// The sections a file holds, by a hash of their names, in one open-addressed
// table: a record holds thousands, and entering one costs no allocation.
// A hash that two names share only sends a new section the long way (read
// back, replaced), which writes it just as well.
class NameHashes {
 public:
  // False when the name's hash was there already.
  bool Insert(std::string_view name) {
    size_t hash = std::hash<std::string_view>{}(name);
    if (hash == kEmpty) hash = 1;
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == hash) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = hash;
        ++count_;
        return true;
      }
    }
  }
  size_t Size() const { return count_; }
  void Clear() {
    slots_.assign(slots_.size(), kEmpty);
    count_ = 0;
  }

 private:
  static constexpr size_t kEmpty = 0;

  void Grow() {
    std::vector<size_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
    for (const size_t hash : old) {
      if (hash == kEmpty) continue;
      size_t i = hash & (slots_.size() - 1);
      while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = hash;
    }
  }

  std::vector<size_t> slots_;
  size_t count_ = 0;
};

// The writer remembers which sections the file it wrote last holds and keeps
// that file open: a new section costs one write, and only a section written
// again (rare in a call record) costs reading and replacing the file.
class ProfileFile {
 public:
  bool Write(const std::string& path, const std::string& section, std::span<const ProfileEntry> entries) {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool batched = InCallBatch();
    if (!batched || path != path_) WriteHeld();
    if (path != path_) Load(path);
    // One look-up: the name is entered now; when the section does not get
    // written the names are read again from the file.
    if (names_.Insert(section)) {
      const bool after_another = names_.Size() > 1;
      const size_t before = held_.size();
      try {
        // A key given twice keeps its last value, in the place of its first.
        ProfileEntries merged;
        if (HasRepeatedKey(entries)) Merge(merged, entries);
        const std::span<const ProfileEntry> kept = merged.empty() ? entries : std::span<const ProfileEntry>(merged);
        if (!file_.IsOpen() && !file_.Open(path_)) {
          Load(path_);
          return false;
        }
        AppendText(section, kept, after_another, held_);
      } catch (...) {
        held_.resize(before);
        WriteHeld();
        Load(path_);
        throw;
      }
      if (batched) {
        t_holding = true;
        return true;
      }
      // Outside a batch nothing else is held: the section goes out alone.
      return WriteHeld();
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
    names_.Clear();
    for (const Section& s : sections) names_.Insert(s.name);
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
  // the names it holds are read again from it. False only then.
  bool WriteHeld() {
    if (held_.empty()) return true;
    const bool written = file_.Append(held_);
    held_.clear();
    if (!written) Load(path_);
    return written;
  }

  void Load(const std::string& path) {
    path_ = path;
    file_.Close();
    names_.Clear();
    std::string content;
    if (!platform::ReadWhole(path, content)) return;
    for (const Section& s : Parse(content)) names_.Insert(s.name);
  }

  std::mutex mutex_;
  std::string path_;
  NameHashes names_;
  platform::AppendFile file_;
  std::string held_;  // sections not appended yet: a batch's, or the one being written
};

ProfileFile& TheProfileFile() {
  static ProfileFile file;
  return file;
}

}  // namespace

bool WriteProfileSection(const std::string& path, const std::string& section, std::span<const ProfileEntry> entries) {
  return TheProfileFile().Write(path, section, entries);
}

void WriteHeldProfileSections() noexcept {
  try {
    TheProfileFile().WriteHeldSections();
  } catch (...) {
  }
}

}  // namespace tarvik
