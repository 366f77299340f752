// Reading the MO layout: a 28-byte header (magic, revision, count, offsets
// of the source and translation tables), then two tables of (length,
// offset) pairs pointing at zero-terminated texts.
#include "i18n/mo_catalogue.h"

#include <fstream>

namespace korvane {
namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;

class Reader {
 public:
  Reader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

  std::optional<uint32_t> Word(std::size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    if (big_endian_) return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }

  // The text described by the table entry at `entry`: `length` bytes at
  // `offset`, which must be followed by a terminating zero.
  std::optional<std::string_view> Text(std::size_t entry) const {
    const auto length = Word(entry);
    const auto offset = Word(entry + 4);
    if (!length || !offset) return std::nullopt;
    if (*offset > bytes_.size() || bytes_.size() - *offset <= *length) return std::nullopt;
    if (bytes_[*offset + *length] != '\0') return std::nullopt;
    return bytes_.substr(*offset, *length);
  }

 private:
  std::string_view bytes_;
  bool big_endian_;
};

// Up to the first zero: the singular of a plural pair, or the first form.
std::string_view FirstForm(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::optional<MoCatalogue> MoCatalogue::Parse(std::string_view bytes) {
  if (bytes.size() < 28) return std::nullopt;
  const auto little = Reader(bytes, false).Word(0);
  bool big_endian;
  if (little == kMagic) {
    big_endian = false;
  } else if (little == kMagicSwapped) {
    big_endian = true;
  } else {
    return std::nullopt;
  }
  const Reader reader(bytes, big_endian);
  const auto revision = reader.Word(4);
  const auto count = reader.Word(8);
  const auto sources = reader.Word(12);
  const auto translations = reader.Word(16);
  if (!revision || (*revision >> 16) != 0 || !count || !sources || !translations) return std::nullopt;
  // Each entry takes 8 bytes in each table and at least one byte of text:
  // a count beyond that cannot be honest, and bounds the work done.
  if (*count > bytes.size() / 8) return std::nullopt;

  MoCatalogue catalogue;
  for (uint32_t i = 0; i < *count; ++i) {
    const auto source = reader.Text(std::size_t{*sources} + std::size_t{i} * 8);
    const auto translation = reader.Text(std::size_t{*translations} + std::size_t{i} * 8);
    if (!source || !translation) return std::nullopt;
    catalogue.entries_.insert_or_assign(std::string(FirstForm(*source)), std::string(FirstForm(*translation)));
  }
  return catalogue;
}

std::optional<MoCatalogue> MoCatalogue::Load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
  }
  return Parse(bytes);
}

const std::string* MoCatalogue::Find(std::string_view source) const {
  if (source.empty()) return nullptr;
  const auto it = entries_.find(std::string(source));
  if (it == entries_.end() || it->second.empty()) return nullptr;
  return &it->second;
}

std::string MoCatalogue::Header() const {
  const auto it = entries_.find(std::string());
  return it == entries_.end() ? std::string() : it->second;
}

}  // namespace korvane
