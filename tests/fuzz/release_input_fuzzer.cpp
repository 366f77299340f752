// Feeds one arbitrary input to the update engine's decoders of outside
// files: as text to the manifest parser, and as a file on disk to the
// fingerprint readers (ELF version note, container sections, encrypted data
// header, byte sum) under each name that selects one of them.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "updater/fingerprint.h"
#include "updater/manifest.h"

namespace {

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/tarvik-fuzz-release.XXXXXX";
    if (::mkdtemp(name) == nullptr) ::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return std::string(name);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  tarvik::updater::ManifestFilter filter;
  filter.app_name = "Korvane";
  filter.language = "IT";
  std::vector<tarvik::updater::ManifestEntry> entries;
  tarvik::updater::ParseManifest(input, filter, nullptr, entries);

  for (const char* name : {"/f.CLI", "/f.CRY", "/f.EXE", "/f.bin"}) {
    const std::string path = ScratchFolder() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) ::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    tarvik::updater::DigestFile(path, true);
  }
  return 0;
}
