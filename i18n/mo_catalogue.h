// A GNU gettext MO catalogue read from a file or from bytes, without the
// system's locale machinery. Every offset and length is checked against the
// data before use, so a damaged or hostile file reads as "not a catalogue"
// instead of being trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane {

class MoCatalogue {
 public:
  // Largest catalogue read from disk; ours are a few kilobytes.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

  // The catalogue in `bytes`, or nothing when they are not a well-formed
  // MO file (either byte order, revision 0).
  static std::optional<MoCatalogue> Parse(std::string_view bytes);
  // The catalogue in the file at `path`; nothing when it is missing,
  // unreadable, larger than kMaxFileBytes or malformed.
  static std::optional<MoCatalogue> Load(const std::string& path);

  // The translation of `source`, or nullptr when the catalogue has none.
  // For plural entries the singular form is the key and the first form the
  // translation.
  const std::string* Find(std::string_view source) const;
  // The catalogue header (the translation of the empty text).
  std::string Header() const;
  std::size_t Size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::string> entries_;
};

}  // namespace korvane
