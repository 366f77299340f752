// File fingerprints: the "crc" text the manifest gives each release file.
// Program files and libraries are known by their version text, containers
// by their first section's version, encrypted data files by the number in
// their header, everything else by the sum of its bytes.
#pragma once

#include <string>

namespace tarvik::updater {

// "" for a missing file; otherwise the text described above.
std::string Fingerprint(const std::string& path);

// The signed sum of the file's bytes (each read as -128..127) in a wrapping
// 32-bit accumulator, as decimal text; "" when the file cannot be read.
std::string ByteSum(const std::string& path);

// The fingerprint, the size (-1 when the file is missing or unreadable) and,
// when asked for, the lower-case hexadecimal SHA-256 of a file, from one
// open and one read of it.
struct FileDigest {
  std::string fingerprint;
  std::string sha256;
  long long size = -1;
};
FileDigest DigestFile(const std::string& path, bool with_sha256);

// The same of a file already open for reading at its start (it stays
// open); `path` names its kind, and the rare kinds that carry a version
// (programs, containers) are read again there by their own readers.
FileDigest DigestOpenFile(int fd, const std::string& path, bool with_sha256);

}  // namespace tarvik::updater
