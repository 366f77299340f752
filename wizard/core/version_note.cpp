// The version note itself. KORVANE_FILE_VERSION comes from the build.
#include "wizard/core/version_note.h"

#include <cstdint>

#ifndef KORVANE_FILE_VERSION
#error "KORVANE_FILE_VERSION must be defined by the build"
#endif

namespace korvane {
namespace {

constexpr char kVersion[] = KORVANE_FILE_VERSION;
constexpr uint32_t Padded(uint32_t size) { return (size + 3u) & ~3u; }

struct VersionNote {
  uint32_t name_size = 7;
  uint32_t desc_size = sizeof kVersion;
  uint32_t type = 1;
  char name[8] = "Tarvik";
  char desc[Padded(sizeof kVersion)] = KORVANE_FILE_VERSION;
};

__attribute__((section(".note.tarvik.version"), used, aligned(4))) const VersionNote kNote{};

}  // namespace

std::string ProgramFileVersion() { return kNote.desc; }

}  // namespace korvane
