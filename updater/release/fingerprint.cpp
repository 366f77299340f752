// Fingerprint rules by file kind, and one streaming pass that gives the byte
// sum and the SHA-256 together. A file is opened once; only the rare kinds
// that carry a version (programs, containers) are read again by their own
// readers.
#include "updater/release/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/file_version.h"
#include "updater/release/file_pro.h"
#include "updater/release/sha256.h"

namespace tarvik::updater {
namespace {

// Turns a file into a short identifying text, with its size and an optional SHA-256. The first
// block read and the extension decide whether a version or header number serves as the
// fingerprint; when that gives nothing, the loop that also feeds the hash sums the bytes.
// Fingerprint goes through DigestFile, which opens the file and hands the descriptor to
// DigestOpenFile. ByteSum is a separate path that ignores the file's kind.
constexpr size_t kReadBlock = 1 << 16;

// The extension of the file name, as std::filesystem::path::extension
// gives it (none for ".name", "." and ".."), upper-cased.
std::string UpperExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // A dot at or before the name's start belongs to a folder or begins a hidden name: in
  // "/a.b/file" the name starts at 5 and the last dot is at 2. ".." needs its own test because its
  // last dot comes after the start.
  if (dot == std::string::npos || dot <= name || path.compare(name, std::string::npos, "..") == 0) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  return ext;
}

bool HasDot(const std::string& text) { return text.find('.') != std::string::npos; }

std::string CryHeaderNumber(const unsigned char* header, size_t got) {
  if (got < 8 || header[0] != 'C' || header[1] != 'R' || header[2] != 'Y' || header[3] != 2) return "";
  const uint32_t number = BigEndian32(header + 4);
  // Shown as signed, so the bytes FF FF FF FE give "-2" and not "4294967294".
  return std::to_string(static_cast<int32_t>(number));
}

std::string FirstSectionVersion(const std::string& path) {
  TFilePro container;
  if (!container.Open(path) || container.Sections().empty()) return "";
  std::string version = container.Sections().front().version;
  // A version without a dot is not used; the empty text makes DigestOpenFile fall back to the byte
  // sum.
  return HasDot(version) ? version : "";
}

std::string ProgramVersion(const std::string& path) {
  std::string version = platform::FileVersionText(path);
  return HasDot(version) ? version : "";
}

// The kind-specific text from the file's name and first bytes, or "" when
// the byte sum decides.
std::string VersionFingerprint(const std::string& path, const unsigned char* head, size_t got) {
  const std::string ext = UpperExtension(path);
  if (ext == ".CLI") return FirstSectionVersion(path);
  if (ext == ".CRY") return CryHeaderNumber(head, got);
  // Recognised by content, so a program or library without a telling extension still gets its
  // version looked up.
  const bool elf = got >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
  if (ext == ".EXE" || ext == ".DLL" || elf) return ProgramVersion(path);
  return "";
}

// A read interrupted by a signal before it delivered data is repeated, so a negative result is a
// real error.
ssize_t ReadSome(int fd, unsigned char* into, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

std::string ByteSum(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  static thread_local unsigned char buffer[kReadBlock];
  uint32_t sum = 0;
  ssize_t got;
  while ((got = ReadSome(fd, buffer, sizeof buffer)) > 0) {
    // The sum is unsigned because that wraps by definition, where signed overflow would be
    // undefined. The bytes 01 and FF add 1 and -1, giving "0"; 80 and 80 give "-256".
    for (ssize_t i = 0; i < got; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(buffer[i])));
  }
  ::close(fd);
  return got < 0 ? "" : std::to_string(static_cast<int32_t>(sum));
}

std::string Fingerprint(const std::string& path) { return DigestFile(path, false).fingerprint; }

FileDigest DigestFile(const std::string& path, bool with_sha256) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, which yields the empty digest
  // with size -1.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FileDigest{};
  const FileDigest digest = DigestOpenFile(fd, path, with_sha256);
  ::close(fd);
  return digest;
}

FileDigest DigestOpenFile(int fd, const std::string& path, bool with_sha256) {
  FileDigest digest;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return digest;
  static thread_local unsigned char buffer[kReadBlock];
  ssize_t got = ReadSome(fd, buffer, sizeof buffer);
  if (got < 0) return digest;
  digest.size = static_cast<long long>(info.st_size);
  digest.fingerprint = VersionFingerprint(path, buffer, static_cast<size_t>(got));
  // With a version found and no SHA-256 wanted, the first block is all this function reads.
  const bool need_sum = digest.fingerprint.empty();
  if (need_sum || with_sha256) {
    std::optional<Sha256> hash;
    if (with_sha256) hash.emplace();
    uint32_t sum = 0;
    long long read_so_far = 0;
    while (got > 0) {
      if (need_sum) {
        for (ssize_t i = 0; i < got; ++i) {
          sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(buffer[i])));
        }
      }
      if (hash) hash->Update(buffer, static_cast<size_t>(got));
      read_so_far += got;
      // Every byte the size promised is in: spare the read that finds the end.
      if (read_so_far == digest.size) break;
      got = ReadSome(fd, buffer, sizeof buffer);
    }
    if (got < 0) {
      // An error midway discards everything, a version fingerprint included, so a partial sum or
      // hash is never returned.
      digest = FileDigest{};
    } else {
      if (need_sum) digest.fingerprint = std::to_string(static_cast<int32_t>(sum));
      if (hash) digest.sha256 = hash->HexDigest();
    }
  }
  return digest;
}

}  // namespace tarvik::updater
