// Sha256: a streaming SHA-256 over OpenSSL's EVP interface, which uses the
// processor's SHA instructions where there are any (several times the
// speed of a portable implementation: the check hashes every installed
// file the manifest gives a "sha256" for).
#pragma once

#include <cstddef>
#include <string>

namespace tarvik::updater {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const unsigned char* data, size_t size);
  // The lower-case hexadecimal digest of everything given; "" when the
  // library failed.
  std::string HexDigest();

 private:
  void* context_;  // EVP_MD_CTX
  bool good_;
};

}  // namespace tarvik::updater
