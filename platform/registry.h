// The registry: keys holding typed values (texts and 32-bit numbers kept
// apart), per user and machine-wide. On this platform each key is one text
// file in the registry editor's format, so people and other tools can read
// and edit it: HKEY_CURRENT_USER\Software\A\B is $XDG_CONFIG_HOME/A/B.reg,
// HKEY_LOCAL_MACHINE\SOFTWARE\A\B is /etc/A/B.reg (or under
// $KORVANE_MACHINE_CONFIG_DIR). Every write replaces the file atomically.
// On Windows the keys are the system registry's own (registry_win32.cpp).
// A damaged file never fails a reader: what cannot be understood reads as
// missing, and lines not understood are kept when the file is rewritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvik::platform {

enum class Hive { kCurrentUser, kLocalMachine };

// A stored value: a text (UTF-8) or a 32-bit number.
using RegistryValue = std::variant<std::string, uint32_t>;

class RegistryKey {
 public:
  // Opens an existing key. Empty when the key does not exist or cannot be
  // read. `path` is the key's path below the hive, components separated by
  // backslashes, the first being "Software" (any case), e.g.
  // "Software\\Korvane".
  static std::optional<RegistryKey> Open(Hive hive, std::string_view path);

  // Opens a key, creating its folders and an empty key file when missing.
  // Empty when that is not possible (for instance no write access to the
  // hive's folder).
  static std::optional<RegistryKey> Create(Hive hive, std::string_view path);

  // The file a key lives in; empty for a path that names no key (fewer than
  // two components, or a component that is empty, "." or "..", or holds a
  // slash).
  static std::string KeyFilePath(Hive hive, std::string_view path);

  // The value as stored, or empty when missing.
  std::optional<RegistryValue> Read(std::string_view name) const;
  std::optional<std::string> ReadString(std::string_view name) const;
  std::optional<uint32_t> ReadDword(std::string_view name) const;

  // Sets a value and rewrites the file at once. A new value goes after the
  // existing ones; an existing one keeps its place. False when the file
  // cannot be written (nothing changes then), when it would grow past the
  // size readers take (kMaxKeyFileBytes), or when a text holds a line break
  // or a zero character, which the file format cannot carry.
  bool WriteString(std::string_view name, std::string_view text);
  bool WriteDword(std::string_view name, uint32_t value);

  // Sets several values with one rewrite of the file, in the order given:
  // either all of them are stored or none.
  struct NamedValue {
    std::string_view name;
    RegistryValue value;
  };
  bool WriteValues(const std::vector<NamedValue>& values);

 private:
  // Where a line stands: before any key line, in this key's section, or in
  // another key's section. Lines are written back in that grouping, so new
  // values always land in this key's section.
  enum class Place { kBeforeKey, kOwn, kForeign };
  // One line of the key's file: a value, or a line kept as it was because
  // it is not understood.
  struct Line {
    std::string name;  // empty for a kept line
    RegistryValue value;
    std::string text;  // the line itself, for a kept line
    Place place = Place::kOwn;
  };

  RegistryKey(std::string file, std::string full_name) : file_(std::move(file)), full_name_(std::move(full_name)) {}
#ifdef _WIN32
  // On Windows a key is the real registry key: its hive and path, opened
  // again for every read and write.
  RegistryKey(Hive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
  Hive hive_ = Hive::kCurrentUser;
  std::string path_;
#endif

  // Whether the format can carry these names and texts: no line break or
  // zero character, well-formed UTF-8, no empty name.
  static bool Storable(const std::vector<NamedValue>& values);

  bool Load();
  std::string Render(const std::vector<Line>& lines) const;

  std::string file_;
  std::string full_name_;  // e.g. HKEY_CURRENT_USER\Software\Korvane
  std::vector<Line> lines_;
};

}  // namespace tarvik::platform
