// tarvik_release: the publisher's tool. Writes the release manifest of a
// release folder, signs manifests, and makes the publisher's key pair.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/release/release_manifest.h"
#include "updater/install/file_tree.h"
#include "updater/release/release_trust.h"

namespace {

// Help sends this text to standard output with status 0, while Usage sends it to standard error
// with status 2. The parsing in Manifest and main has to accept exactly the forms listed here.
constexpr char kUsage[] =
    "Usage:\n"
    "  tarvik_release manifest [--key SECRET_KEY] [--published SECONDS] RELEASE_FOLDER MANIFEST\n"
    "      Writes MANIFEST (for example Korvane.xml, outside RELEASE_FOLDER)\n"
    "      describing every file under RELEASE_FOLDER; the application id is\n"
    "      MANIFEST's name without its extension. With --key, also writes the\n"
    "      signature MANIFEST.sig. The manifest carries its publication time\n"
    "      (SECONDS since 1970 UTC; default SOURCE_DATE_EPOCH, else now):\n"
    "      installations refuse a signed manifest older than one they accepted.\n"
    "      Publish RELEASE_FOLDER's files under the manifest's URL without its\n"
    "      extension (Korvane.xml -> Korvane/).\n"
    "  tarvik_release sign --key SECRET_KEY MANIFEST\n"
    "      Writes MANIFEST.sig, the signature of an existing manifest.\n"
    "  tarvik_release keygen SECRET_KEY PUBLIC_KEY\n"
    "      Makes a new key pair. SECRET_KEY is created with mode 0600 and must\n"
    "      stay private; ship PUBLIC_KEY in the installation folder as\n"
    "      ReleaseKey.pub. Existing files are never overwritten.\n"
    "  tarvik_release --help\n";

// Returns 1 so that callers can write "return Fail(...)"; a failed operation thus stays distinct
// from a wrong command line, for which Usage returns 2.
int Fail(const std::string& text) {
  std::fprintf(stderr, "tarvik_release: %s\n", text.c_str());
  return 1;
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Signs the manifest as it lies on disk, for the sign command and as the last step of Manifest.
// The key is loaded before the manifest is read, so a bad key is reported first.
int Sign(const std::string& key_path, const std::string& manifest_path) {
  tarvik::updater::SecretKey key;
  std::string failure = tarvik::updater::LoadSecretKey(key_path, key);
  if (!failure.empty()) return Fail(failure);
  // Binary mode keeps the line endings as they are, so the signature covers the file's exact
  // bytes.
  std::ifstream in(manifest_path, std::ios::binary);
  std::ostringstream manifest;
  // Inserting a stream buffer that yields no characters sets the fail bit, so an empty manifest
  // ends here too and is never signed.
  if (!in || !(manifest << in.rdbuf())) return Fail("cannot read " + manifest_path);
  const std::string signature = tarvik::updater::SignManifest(manifest.str(), key);
  std::fill(key.begin(), key.end(), 0);
  // The newline belongs to the signature file only; it is not part of the signature that
  // SignManifest returned.
  failure = tarvik::updater::WriteFileAtomically(manifest_path + tarvik::updater::kSignatureSuffix, signature + "\n");
  if (!failure.empty()) return Fail(failure);
  std::printf("signed %s\n", manifest_path.c_str());
  return 0;
}

// A count of seconds since 1970: digits only, at most 18 of them.
bool ParseSeconds(const std::string& text, int64_t& seconds) {
  // The largest accepted value, 999999999999999999, fits in 64 bits, so std::stoll cannot throw
  // for range, and the other two tests keep it from throwing on text that is not a number. On
  // failure `seconds` keeps its old value.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  seconds = std::stoll(text);
  return true;
}

// Checks everything it can before writing: arguments, the manifest's name and place, then the key.
// Only then does it build the text, write it and, with a key, sign it.
int Manifest(const std::vector<std::string>& args) {
  std::string key_path;
  std::vector<std::string> positional;
  // The later source wins: the clock, then SOURCE_DATE_EPOCH, then --published. A malformed
  // SOURCE_DATE_EPOCH is an error even when --published would replace it; an empty one counts as
  // not set.
  int64_t published = static_cast<int64_t>(std::time(nullptr));
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    if (!ParseSeconds(epoch, published)) return Fail("SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(epoch));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // An option that stands last, without its value, fails the size test and falls through to the
    // "--" branch, which prints the usage. The value is taken as it stands, even if it begins with
    // "--", and a repeated option keeps its last value.
    if (args[i] == "--key" && i + 1 < args.size()) {
      key_path = args[++i];
    } else if (args[i] == "--published" && i + 1 < args.size()) {
      if (!ParseSeconds(args[++i], published)) return Fail("--published takes seconds since 1970: " + args[i]);
    } else if (args[i].rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return Usage();
  const std::string& manifest_path = positional[1];
  // The stem drops the folder and the last extension only: out/Korvane.xml gives Korvane, and
  // Korvane.1.xml gives Korvane.1. A path that ends in a slash has an empty stem and is refused
  // below.
  const std::string app_name = std::filesystem::path(manifest_path).stem().string();
  if (app_name.empty()) return Fail("the manifest name " + manifest_path + " has no name before its extension");
  // A manifest inside the release would be listed by the next run.
  if (tarvik::release::LiesInside(manifest_path, positional[0])) {
    return Fail("the manifest " + manifest_path + " lies inside the release folder " + positional[0] +
                "; write it outside the folder it describes");
  }
  // Loads the key only to learn whether it can be loaded, so that a wrong key path fails before
  // the manifest is written. Sign loads it again for the signature itself.
  if (!key_path.empty()) {
    tarvik::updater::SecretKey key;
    const std::string failure = tarvik::updater::LoadSecretKey(key_path, key);
    std::fill(key.begin(), key.end(), 0);
    if (!failure.empty()) return Fail(failure);
  }
  std::string failure;
  const std::string text = tarvik::release::BuildManifest(positional[0], app_name, published, failure);
  if (!failure.empty()) return Fail(failure);
  failure = tarvik::updater::WriteFileAtomically(manifest_path, text);
  if (!failure.empty()) return Fail(failure);
  std::printf("wrote %s\n", manifest_path.c_str());
  // Sign reads the manifest back from the file just written, so it must come after the write. Its
  // result becomes the exit status: the command fails if the signing fails, although the manifest
  // is already in place.
  return key_path.empty() ? 0 : Sign(key_path, manifest_path);
}

}  // namespace

// Picks the command from the first argument and passes on the rest. The exit status is 0 for
// success, 1 for a failed operation and 2 for a command line that does not fit the usage.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "manifest") return Manifest(rest);
  if (args[0] == "sign") {
    // Here --key is required and must come first, unlike in the manifest command, where options
    // may stand anywhere among the arguments.
    if (rest.size() != 3 || rest[0] != "--key") return Usage();
    return Sign(rest[1], rest[2]);
  }
  if (args[0] == "keygen") {
    if (rest.size() != 2) return Usage();
    const std::string failure = tarvik::updater::GenerateKeyPair(rest[0], rest[1]);
    if (!failure.empty()) return Fail(failure);
    std::printf("wrote %s (secret, mode 0600) and %s\n", rest[0].c_str(), rest[1].c_str());
    return 0;
  }
  return Usage();
}
