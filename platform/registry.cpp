// Registry keys in the registry editor's text format: parsing a key file
// into values and kept lines, and writing it back in the same order.

#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "platform/registry_files.h"
#include "platform/wide_text.h"

namespace tarvik::platform {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Load finds repeated names by this folded form and Read by EqualsIgnoringCase, so both must fold
// alike. The cast to unsigned char is needed because tolower is undefined for negative char values
// other than EOF.
std::string FoldedCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Empty components are kept, so "Software\A\" gives "Software", "A" and "", which KeyFilePath then
// refuses.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A quoted text starting at `pos` (on the opening quote), with \\ and \"
// escaped. Advances `pos` past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view line, size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string text;
  for (size_t i = pos + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      pos = i + 1;
      return text;
    }
    if (c == '\\') {
      // A backslash before another character, or at the end of the line, refuses the whole text.
      // Load then keeps the line as it stands instead of rewriting it with a changed meaning.
      if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"')) return std::nullopt;
      text += line[++i];
    } else {
      text += c;
    }
  }
  return std::nullopt;
}

// The inverse of ParseQuoted: C:\a becomes "C:\\a", which parses back to C:\a.
std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

bool ParseDword(std::string_view digits, uint32_t& value) {
  // Exactly eight hex digits fill 32 bits, so the shifts below lose nothing: 0000001f ends as 1 *
  // 16 + 15 = 31.
  if (digits.size() != 8) return false;
  value = 0;
  for (const char c : digits) {
    const int v = std::isdigit(static_cast<unsigned char>(c))   ? c - '0'
                  : (c >= 'a' && c <= 'f')                      ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                      ? c - 'A' + 10
                                                                : -1;
    if (v < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(v);
  }
  return true;
}

// `"Name"="text"` or `"Name"=dword:0000001f`.
bool ParseValueLine(std::string_view line, std::string& name, RegistryValue& value) {
  size_t pos = 0;
  auto parsed_name = ParseQuoted(line, pos);
  // An empty name is refused because an empty Line::name marks a kept line.
  if (!parsed_name || parsed_name->empty() || !ValidUtf8(*parsed_name)) return false;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  if (pos < line.size() && line[pos] == '"') {
    auto text = ParseQuoted(line, pos);
    // The closing quote must end the line. Trailing text makes the parse fail, so the line is kept
    // whole and the extra text is not lost.
    if (!text || pos != line.size() || !ValidUtf8(*text)) return false;
    name = std::move(*parsed_name);
    value = std::move(*text);
    return true;
  }
  constexpr std::string_view kDword = "dword:";
  if (line.substr(pos, kDword.size()) != kDword) return false;
  uint32_t number = 0;
  if (!ParseDword(line.substr(pos + kDword.size()), number)) return false;
  name = std::move(*parsed_name);
  value = number;
  return true;
}

std::string RenderValue(const std::string& name, const RegistryValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return Quote(name) + "=" + Quote(*text);
  char digits[16];
  // Padding to eight digits matters, since ParseDword takes no other length: 31 is written as
  // 0000001f.
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(std::get<uint32_t>(value)));
  return Quote(name) + "=dword:" + digits;
}

}  // namespace

std::string RegistryKey::KeyFilePath(Hive hive, std::string_view path) {
  const std::vector<std::string_view> parts = SplitPath(path);
  // The first component is required but does not appear in the file name: Software\A\B maps to
  // A/B.reg below the hive's folder.
  if (parts.size() < 2 || !EqualsIgnoringCase(parts[0], "Software")) return {};
  const std::string folder = HiveFolder(hive);
  if (folder.empty()) return {};
  std::string file = folder;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // Each component becomes a folder or file name, so "..", a slash or a zero character could
    // make the path name something other than a file below the hive's folder.
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos)
      return {};
    file += '/';
    file += part;
  }
  return file + ".reg";
}

std::optional<RegistryKey> RegistryKey::Open(Hive hive, std::string_view path) {
  std::string file = KeyFilePath(hive, path);
  if (file.empty()) return std::nullopt;
  const char* prefix = hive == Hive::kCurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
  // Load compares section lines with this full name and Render writes it, in the letter case the
  // caller gave.
  RegistryKey key(std::move(file), prefix + std::string(path));
  if (!key.Load()) return std::nullopt;
  return key;
}

std::optional<RegistryKey> RegistryKey::Create(Hive hive, std::string_view path) {
  const std::string file = KeyFilePath(hive, path);
  if (file.empty() || !MakeParentFolders(file)) return std::nullopt;
  // An existing key comes back with its values and its file is not rewritten.
  if (auto existing = Open(hive, path)) return existing;
  // A key file that exists but cannot be read is not replaced by an empty one.
  std::error_code error;
  if (std::filesystem::exists(file, error) || error) return std::nullopt;
  const char* prefix = hive == Hive::kCurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
  RegistryKey key(file, prefix + std::string(path));
  // Rendering no lines yields just the header and this key's section line, so a later Open finds a
  // readable file.
  if (!ReplaceFileAtomically(file, key.Render({}))) return std::nullopt;
  return key;
}

bool RegistryKey::Load() {
  std::string contents;
  // On failure this returns before lines_ is cleared, so the lines held so far stay.
  if (!ReadWholeFile(file_, contents)) return false;
  // A leading UTF-8 byte order mark would keep the first line from matching kHeader.
  if (contents.compare(0, 3, "\xEF\xBB\xBF") == 0) contents.erase(0, 3);
  lines_.clear();
  // The names already taken, so that a file of many lines reads in linear time.
  std::unordered_set<std::string> names;
  bool header_seen = false;
  Place place = Place::kBeforeKey;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    // A last line without a line feed ends at the end of the text; start then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = contents.size();
    std::string_view line(contents.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are dropped and do not come back on a rewrite; Render puts a single one after
    // the header.
    if (line.empty()) continue;
    // The first header line is skipped because Render writes its own; a second one would be kept
    // as an ordinary line.
    if (!header_seen && line == kHeader) {
      header_seen = true;
      continue;
    }
    // The first and last characters differ here, so the line has at least two and size() - 2
    // cannot wrap.
    if (line.front() == '[' && line.back() == ']') {
      place = EqualsIgnoringCase(line.substr(1, line.size() - 2), full_name_) ? Place::kOwn : Place::kForeign;
      // This key's section line is left out because Render writes it, so several sections of the
      // same key merge into one. Another key's section line falls through and is kept with the
      // lines below it.
      if (place == Place::kOwn) continue;
    }
    Line entry;
    // The name is recorded only after the line has parsed inside this key's section. When "Speed"
    // is followed by "SPEED", the first is the value that Read finds and the second is kept as
    // plain text.
    if (place == Place::kOwn && ParseValueLine(line, entry.name, entry.value) &&
        names.insert(FoldedCase(entry.name)).second) {
      lines_.push_back(std::move(entry));
    } else {
      lines_.push_back(Line{{}, {}, std::string(line), place});
    }
  }
  return true;
}

std::string RegistryKey::Render(const std::vector<Line>& lines) const {
  std::string out = std::string(kHeader) + "\n\n";
  // One pass for each place keeps the order within a group. Another key's section that stood first
  // in the file moves behind this key's, still headed by its own section line.
  for (const Place place : {Place::kBeforeKey, Place::kOwn, Place::kForeign}) {
    if (place == Place::kOwn) out += "[" + full_name_ + "]\n";
    for (const Line& line : lines)
      if (line.place == place) out += (line.name.empty() ? line.text : RenderValue(line.name, line.value)) + "\n";
  }
  return out;
}

// Answers from the lines held since the last load or successful write; changes made to the file
// since then are not seen.
std::optional<RegistryValue> RegistryKey::Read(std::string_view name) const {
  for (const Line& line : lines_)
    if (!line.name.empty() && EqualsIgnoringCase(line.name, name)) return line.value;
  return std::nullopt;
}

bool RegistryKey::WriteValues(const std::vector<NamedValue>& values) {
  if (!Storable(values)) return false;
  // Start from the file as it is now: another program may have changed it
  // since this key was opened. A key file removed meanwhile is made again.
  RegistryKey current(file_, full_name_);
  // A failed load is accepted only when the file is absent, and the write then starts from no
  // lines. A file that exists but is unreadable or too long is left alone.
  if (!current.Load()) {
    std::error_code error;
    if (std::filesystem::exists(file_, error) || error || !MakeParentFolders(file_)) return false;
  }
  std::vector<Line> lines = std::move(current.lines_);
  for (const NamedValue& value : values) {
    auto same = std::find_if(lines.begin(), lines.end(), [&](const Line& line) {
      return !line.name.empty() && EqualsIgnoringCase(line.name, value.name);
    });
    if (same != lines.end()) {
      // Only the value changes, so the name keeps the spelling it has in the file.
      same->value = value.value;
    } else {
      // The place defaults to this key's section. A name given twice in values finds the line
      // added here the second time round, so the last value wins.
      lines.push_back(Line{std::string(value.name), value.value, {}});
    }
  }
  // A file the readers would refuse as damaged is never written.
  const std::string text = Render(lines);
  if (text.size() > kMaxKeyFileBytes || !ReplaceFileAtomically(file_, text)) return false;
  // The lines in memory change only once the file has been replaced, so a failed write leaves
  // Read's answers as they were. They also take in what other programs had changed.
  lines_ = std::move(lines);
  return true;
}

}  // namespace tarvik::platform
