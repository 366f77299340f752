// Ed25519 with libsodium; keys are stored as one line of hexadecimal text.
#include "updater/release/release_trust.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarvik::updater {
namespace {

// Creates, stores and loads Ed25519 keys and uses them to sign manifests and check signatures.
// Keys and signatures share one text form: ToHex writes it, and FromHex reads it back only at the
// exact expected length. libsodium is initialised through a function-local static, so the call
// runs once even with several threads and its result is kept. sodium_init returns 1 when the
// library was already initialised, which counts as ready.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool FromHex(const std::string& text, unsigned char* into, size_t size) {
  // A 32-byte key needs exactly 64 digits after trimming, so the 128 digits of a secret key are
  // refused where a public key is expected.
  const std::string hex = Trimmed(text);
  size_t written = 0;
  return hex.size() == 2 * size &&
         sodium_hex2bin(into, size, hex.data(), hex.size(), nullptr, &written, nullptr) == 0 && written == size;
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

std::string WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes the call fail if anything already exists at the path, so the unlink after a
  // failed write can only concern a file made here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return "Unable to create " + path + ": " + std::strerror(errno);
  // A short write counts as a failure and is not continued.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return "Unable to write " + path;
  }
  return "";
}

}  // namespace

std::string ToHex(const unsigned char* data, size_t size) {
  // sodium_bin2hex also writes a terminating zero, which needs the extra byte and is popped off
  // afterwards.
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, size);
  hex.pop_back();
  return hex;
}

std::string LoadPublicKey(const std::string& path, PublicKey& key) {
  std::string text;
  if (!ReadText(path, text)) return "Unable to read the release key " + path;
  if (!FromHex(text, key.data(), key.size())) return "The release key " + path + " is not a public key";
  return "";
}

std::string LoadSecretKey(const std::string& path, SecretKey& key) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return "Unable to read the secret key " + path + ": " + std::strerror(errno);
  // Any permission bit for group or others refuses the key, not just the read bits: mode 0640
  // leaves 0040.
  if ((info.st_mode & 077) != 0) return "The secret key " + path + " is readable by other users (make it mode 0600)";
  std::string text;
  if (!ReadText(path, text)) return "Unable to read the secret key " + path;
  const bool ok = FromHex(text, key.data(), key.size());
  // Wiped before the result is looked at, so this text is cleared for a rejected key too.
  sodium_memzero(text.data(), text.size());
  if (!ok) return "The file " + path + " is not a secret key";
  return "";
}

std::string GenerateKeyPair(const std::string& secret_path, const std::string& public_path) {
  if (!SodiumReady()) return "Unable to start libsodium";
  PublicKey public_key;
  SecretKey secret_key;
  crypto_sign_keypair(public_key.data(), secret_key.data());
  std::string secret_text = ToHex(secret_key.data(), secret_key.size()) + "\n";
  sodium_memzero(secret_key.data(), secret_key.size());
  std::string failure = WriteNewFile(secret_path, secret_text, 0600);
  sodium_memzero(secret_text.data(), secret_text.size());
  if (!failure.empty()) return failure;
  failure = WriteNewFile(public_path, ToHex(public_key.data(), public_key.size()) + "\n", 0644);
  // The pair is kept whole: if the public file cannot be written, the new secret file goes too.
  if (!failure.empty()) ::unlink(secret_path.c_str());
  return failure;
}

std::string SignManifest(const std::string& manifest, const SecretKey& key) {
  SodiumReady();
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                       key.data());
  return ToHex(signature, sizeof signature);
}

bool VerifyManifest(const std::string& manifest, const std::string& signature_text, const PublicKey& key) {
  if (!SodiumReady()) return false;
  unsigned char signature[crypto_sign_BYTES];
  // Text that is not hexadecimal, or does not decode to the full signature length, is refused
  // before any verification.
  if (!FromHex(signature_text, signature, sizeof signature)) return false;
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(manifest.data()),
                                     manifest.size(), key.data()) == 0;
}

}  // namespace tarvik::updater
