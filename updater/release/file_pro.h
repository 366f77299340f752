// TFilePro: reads the section headers of a container file (".CLI"): up to
// five sections, each a 32-byte header ("BA", name, version, big-endian
// length, type) followed by length + 2 data bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvik::updater {

// The unsigned 32-bit number at `at`, most significant byte first, as the
// container and encrypted data headers store it.
inline uint32_t BigEndian32(const unsigned char* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

struct FileSection {
  std::string name;
  std::string version;
  uint32_t length = 0;
  uint8_t type = 0;
  uint64_t data_offset = 0;
};

class TFilePro {
 public:
  static constexpr int kMaxSections = 5;

  TFilePro() = default;
  ~TFilePro();
  TFilePro(const TFilePro&) = delete;
  TFilePro& operator=(const TFilePro&) = delete;

  // Reads every section header; false (and no sections) when the file is
  // missing or is not a well-formed container. The file stays open.
  bool Open(const std::string& path);
  void Close();

  const std::vector<FileSection>& Sections() const { return sections_; }

 private:
  std::FILE* file_ = nullptr;
  std::vector<FileSection> sections_;
};

}  // namespace tarvik::updater
