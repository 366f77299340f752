// SHA-256 by OpenSSL. The algorithm is fetched once for the process; each
// digest has a context of its own.
#include "updater/release/sha256.h"

#include <openssl/evp.h>

#include "updater/release/release_trust.h"

namespace tarvik::updater {
namespace {

const EVP_MD* Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  good_ = context_ != nullptr && Algorithm() != nullptr &&
          EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), Algorithm(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::Update(const unsigned char* data, size_t size) {
  if (good_) good_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!good_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size) != 1) return "";
  good_ = false;
  return ToHex(digest, size);
}

}  // namespace tarvik::updater
