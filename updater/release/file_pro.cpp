// Container section reader; any malformed header or a section that runs
// past the end of the file makes the whole file unreadable.
#include "updater/release/file_pro.h"

#include <cstring>

namespace tarvik::updater {
namespace {

// Walks a container from header to header, using each section's length to find the next, and
// collects the sections in file order. Open first closes any earlier file and keeps the new one
// open on success; Close, also run by the destructor, drops both the file and the sections. Header
// texts are fixed-width fields that may fill their width without a terminator, so reading them is
// bounded by that width.
std::string FieldText(const unsigned char* at, size_t width) {
  const char* text = reinterpret_cast<const char*>(at);
  return std::string(text, strnlen(text, width));
}

}  // namespace

TFilePro::~TFilePro() { Close(); }

void TFilePro::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  sections_.clear();
}

bool TFilePro::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    Close();
    return false;
  }
  const long length = std::ftell(file_);
  uint64_t header_at = 0;
  bool ok = length >= 0 && std::fseek(file_, 0, SEEK_SET) == 0;
  for (int i = 0; ok && i < kMaxSections; ++i) {
    unsigned char header[32];
    if (std::fread(header, 1, sizeof header, file_) != sizeof header || header[0] != 'B' || header[1] != 'A') {
      ok = false;
      break;
    }
    FileSection section;
    section.name = FieldText(header + 2, 15);
    section.version = FieldText(header + 17, 6);
    section.length = BigEndian32(header + 23);
    section.type = header[28];
    section.data_offset = header_at + 32;
    sections_.push_back(section);
    // Computed in 64 bits so that a huge length cannot wrap. A first section of length 100 ends at
    // 0 + 32 + 100 + 2 = 134: a 134-byte file is complete there, a shorter one is refused.
    const uint64_t end = header_at + 32 + uint64_t{section.length} + 2;
    if (end > static_cast<uint64_t>(length)) {
      ok = false;
    } else if (end == static_cast<uint64_t>(length)) {
      break;
    } else {
      header_at = end;
      ok = std::fseek(file_, static_cast<long>(end), SEEK_SET) == 0;
    }
  }
  if (!ok) Close();
  return ok;
}

}  // namespace tarvik::updater
