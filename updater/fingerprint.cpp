// Fingerprint rules by file kind, and one streaming pass that gives the byte
// sum and the SHA-256 together.
#include "updater/fingerprint.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/file_version.h"
#include "updater/file_pro.h"

namespace tarvik::updater {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen never leads to
// fclose(nullptr).
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string UpperExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The unsigned char parameter matters: toupper is undefined for the negative values a plain char
  // can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  return ext;
}

bool HasDot(const std::string& text) { return text.find('.') != std::string::npos; }

// Wants the bytes 'C', 'R', 'Y' and 2, then reads the next four, high byte first, as a signed
// number: 00 00 01 02 gives "258" and FF FF FF FF gives "-1". A shorter file or another header
// gives "", which sends `DigestFile` to the byte sum.
std::string CryHeaderNumber(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  unsigned char header[8];
  if (!file || std::fread(header, 1, sizeof header, file.get()) != sizeof header) return "";
  if (header[0] != 'C' || header[1] != 'R' || header[2] != 'Y' || header[3] != 2) return "";
  const uint32_t number = (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) | (uint32_t{header[6]} << 8) |
                          uint32_t{header[7]};
  return std::to_string(static_cast<int32_t>(number));
}

std::string FirstSectionVersion(const std::string& path) {
  TFilePro container;
  if (!container.Open(path) || container.Sections().empty()) return "";
  return container.Sections().front().version;
}

// The kind-specific text, or "" when the byte sum decides.
std::string VersionFingerprint(const std::string& path) {
  const std::string ext = UpperExtension(path);
  if (ext == ".CLI") {
    std::string version = FirstSectionVersion(path);
    // A version text without a dot counts as none, so the byte sum decides instead.
    return HasDot(version) ? version : "";
  }
  if (ext == ".CRY") return CryHeaderNumber(path);
  if (ext == ".EXE" || ext == ".DLL" || platform::IsElfFile(path)) {
    std::string version = platform::FileVersionText(path);
    return HasDot(version) ? version : "";
  }
  return "";
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Reads the file once; fills the byte sum and/or the SHA-256. False on a
// read failure.
bool ScanFile(const std::string& path, std::string* byte_sum, std::string* sha256) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  crypto_hash_sha256_state hash;
  if (sha256 != nullptr) crypto_hash_sha256_init(&hash);
  uint32_t sum = 0;
  // One buffer per thread keeps 64 KiB off the stack and lets several threads scan at once without
  // sharing it.
  static thread_local unsigned char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    if (byte_sum != nullptr) {
      // Each byte counts as signed, -128 to 127, and the adding is done unsigned so that it wraps
      // at 32 bits instead of overflowing. The bytes 01 FF sum to 0; a single 80 gives "-128".
      for (size_t i = 0; i < got; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(buffer[i])));
    }
    if (sha256 != nullptr) crypto_hash_sha256_update(&hash, buffer, got);
  }
  // fread returns 0 at the end of the file and on an error alike. Leaving before the outputs are
  // written keeps the sum of a half-read file from passing as a result.
  if (std::ferror(file.get())) return false;
  if (byte_sum != nullptr) *byte_sum = std::to_string(static_cast<int32_t>(sum));
  if (sha256 != nullptr) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, digest);
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    *sha256 = hex;
  }
  return true;
}

}  // namespace

// An empty file gives "0", so "" always means that the file could not be read.
std::string ByteSum(const std::string& path) {
  std::string sum;
  return ScanFile(path, &sum, nullptr) ? sum : "";
}

std::string Fingerprint(const std::string& path) { return DigestFile(path, false).fingerprint; }

// The kind-specific text comes first; the whole file is scanned just when that text is empty or
// the SHA-256 is wanted, and then once for both. A missing path or a folder returns the digest as
// constructed. If the scan fails, a version text already found is kept.
FileDigest DigestFile(const std::string& path, bool with_sha256) {
  FileDigest digest;
  if (!Exists(path)) return digest;
  digest.fingerprint = VersionFingerprint(path);
  const bool need_sum = digest.fingerprint.empty();
  if (!need_sum && !with_sha256) return digest;
  std::string sum;
  if (ScanFile(path, need_sum ? &sum : nullptr, with_sha256 ? &digest.sha256 : nullptr)) {
    if (need_sum) digest.fingerprint = sum;
  }
  return digest;
}

}  // namespace tarvik::updater
