// Trust in a release: the Ed25519 key pair of the publisher, the detached
// signature of a manifest ("<manifest>.sig", hexadecimal text) and the key
// files. The installation folder holds the public key as kReleaseKeyFileName;
// the secret key file never leaves the publisher and is never printed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::updater {

inline constexpr char kReleaseKeyFileName[] = "ReleaseKey.pub";
inline constexpr char kSignatureSuffix[] = ".sig";

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;

// Each returns "" on success or a failure text naming the file.
std::string LoadPublicKey(const std::string& path, PublicKey& key);
std::string LoadSecretKey(const std::string& path, SecretKey& key);
// Writes a new pair; the secret file is created with mode 0600 and an
// existing file is never overwritten.
std::string GenerateKeyPair(const std::string& secret_path, const std::string& public_path);

// Lower-case hexadecimal text of `size` bytes.
std::string ToHex(const unsigned char* data, size_t size);

// The signature of `manifest` as hexadecimal text.
std::string SignManifest(const std::string& manifest, const SecretKey& key);
// Whether `signature_text` (hexadecimal, surrounding white space ignored) is
// a valid signature of `manifest` by `key`.
bool VerifyManifest(const std::string& manifest, const std::string& signature_text, const PublicKey& key);

}  // namespace tarvik::updater
