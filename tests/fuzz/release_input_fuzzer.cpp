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

#include "updater/release/fingerprint.h"
#include "updater/release/manifest.h"

namespace {

// Plain storage, so the folder's name outlives every destructor and the
// exit handler that removes the folder can still read it.
char g_scratch[] = "/tmp/tarvik-fuzz-release.XXXXXX";

const char* ScratchFolder() {
  static const bool made = [] {
    if (::mkdtemp(g_scratch) == nullptr) ::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_scratch, ignored);
    });
    return true;
  }();
  (void)made;
  return g_scratch;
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
    const std::string path = std::string(ScratchFolder()) + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) ::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    tarvik::updater::DigestFile(path, true);
  }
  return 0;
}
