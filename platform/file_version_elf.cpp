// Reads the version note from an ELF file's section headers. Both ELF
// classes and byte orders are understood; every offset and size read from
// the file is checked against the file's length before use.
#include "platform/file_version.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace tarvik::platform {
namespace {

// Finds the version by walking the section header table. FileVersionText checks the ELF
// identification, reads header after header through ElfReader, and hands the bytes of a note
// section to VersionFromNotes, which walks the notes inside it; the first non-empty text ends the
// search. The class and byte order come from the identification and steer the later Field calls
// and header offsets.
constexpr char kOwner[] = "Tarvik";
constexpr uint32_t kVersionNoteType = 1;
constexpr uint32_t kSectionTypeNote = 7;
// Limits what a size taken from the file can make the reader allocate: a note section above 1 MiB
// is skipped.
constexpr uint64_t kMaxNoteSection = 1u << 20;

class ElfReader {
 public:
  explicit ElfReader(const std::string& path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    size_ = static_cast<uint64_t>(in_.tellg());
    in_.seekg(0);
  }

  bool Read(uint64_t offset, void* into, uint64_t count) {
    // Comparing with size_ - offset cannot wrap as offset + count could: with size_ 100 and offset
    // 90, a count of 10 passes and 11 fails.
    if (!in_ || offset > size_ || count > size_ - offset) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(into), static_cast<std::streamsize>(count));
    return static_cast<uint64_t>(in_.gcount()) == count;
  }

  uint64_t size() const { return size_; }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

uint64_t Field(const unsigned char* at, int width, bool big_endian) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    // Visits the most significant byte first in either order: the little-endian bytes 34 12 are
    // taken from index 1 down, giving 0x1234.
    const int index = big_endian ? i : width - 1 - i;
    value = (value << 8) | at[index];
  }
  return value;
}

std::string VersionFromNotes(const std::vector<unsigned char>& notes, bool big_endian) {
  size_t at = 0;
  while (at + 12 <= notes.size()) {
    const uint64_t name_size = Field(&notes[at], 4, big_endian);
    const uint64_t desc_size = Field(&notes[at + 4], 4, big_endian);
    const uint64_t type = Field(&notes[at + 8], 4, big_endian);
    const uint64_t name_at = at + 12;
    // Name and descriptor are each padded to four bytes: a name_size of 7 takes 8 bytes, so the
    // descriptor starts at at + 20.
    const uint64_t desc_at = name_at + ((name_size + 3) & ~uint64_t{3});
    const uint64_t next = desc_at + ((desc_size + 3) & ~uint64_t{3});
    if (name_size > notes.size() || desc_size > notes.size() || next > notes.size()) return "";
    // sizeof(kOwner) counts the closing NUL, so the note's name must be stored with it, 7 bytes in
    // all.
    if (type == kVersionNoteType && name_size == sizeof(kOwner) &&
        std::memcmp(&notes[name_at], kOwner, sizeof(kOwner)) == 0) {
      const char* desc = reinterpret_cast<const char*>(&notes[desc_at]);
      // The text stops at its first NUL, or after desc_size bytes when there is none.
      return std::string(desc, strnlen(desc, desc_size));
    }
    at = next;
  }
  return "";
}

}  // namespace

bool IsElfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

std::string FileVersionText(const std::string& path) {
  ElfReader elf(path);
  unsigned char ident[64] = {};
  if (!elf.Read(0, ident, 16) || std::memcmp(ident, "\x7f" "ELF", 4) != 0) return "";
  const bool wide = ident[4] == 2;
  const bool big_endian = ident[5] == 2;
  if ((ident[4] != 1 && !wide) || (ident[5] != 1 && !big_endian)) return "";
  // The first 16 bytes tell the class, and only the class tells the header's full length. Reading
  // again from 0 keeps the offsets below relative to the file's start.
  if (!elf.Read(0, ident, wide ? 64 : 52)) return "";

  const int word = wide ? 8 : 4;
  const uint64_t table = Field(&ident[wide ? 40 : 32], word, big_endian);
  const uint64_t entry_size = Field(&ident[wide ? 58 : 46], 2, big_endian);
  const uint64_t count = Field(&ident[wide ? 60 : 48], 2, big_endian);
  // Longer entries are accepted and stepped over by their own size; shorter ones would put the
  // fields read below outside the buffer.
  if (entry_size < (wide ? 64u : 40u)) return "";

  std::vector<unsigned char> header(entry_size);
  for (uint64_t i = 0; i < count; ++i) {
    // An unreadable header ends the search, while an unreadable note section is only passed over.
    if (!elf.Read(table + i * entry_size, header.data(), entry_size)) return "";
    if (Field(&header[4], 4, big_endian) != kSectionTypeNote) continue;
    const uint64_t offset = Field(&header[wide ? 24 : 16], word, big_endian);
    const uint64_t size = Field(&header[wide ? 32 : 20], word, big_endian);
    if (size > kMaxNoteSection) continue;
    std::vector<unsigned char> notes(size);
    if (!elf.Read(offset, notes.data(), size)) continue;
    std::string version = VersionFromNotes(notes, big_endian);
    if (!version.empty()) return version;
  }
  return "";
}

}  // namespace tarvik::platform
