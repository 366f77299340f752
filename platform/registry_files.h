// The file side of the registry: where each hive lives and how a key file is
// read and replaced. Kept apart from the key format so that another
// platform's files can sit beside the POSIX ones.
#pragma once

#include <cstddef>
#include <string>

#include "platform/registry.h"

namespace tarvik::platform {

// The hive's folder: $XDG_CONFIG_HOME (default ~/.config) for the current
// user, /etc or $KORVANE_MACHINE_CONFIG_DIR machine-wide. Empty when it
// cannot be told (no home folder).
std::string HiveFolder(Hive hive);

// The longest key file read. A real settings file holds a few hundred
// bytes; a longer one is taken as damaged and reads as missing, so a huge
// or endless file costs neither time nor memory.
constexpr size_t kMaxKeyFileBytes = 65536;

// The whole file into `contents`; false when it cannot be read whole, is
// no regular file or is longer than kMaxKeyFileBytes. Opening never
// blocks (a FIFO of that name is refused, not waited on).
bool ReadWholeFile(const std::string& path, std::string& contents);

// Makes the folder that holds `path` and every folder above it.
bool MakeParentFolders(const std::string& path);

// Replaces the file with `contents` so that a reader sees either the old or
// the new file whole: a temporary file beside it, written, flushed to disk,
// then renamed over it. A new file gets mode 0644, an existing one keeps its
// mode. False when any step fails; the old file is then unchanged.
bool ReplaceFileAtomically(const std::string& path, const std::string& contents);

}  // namespace tarvik::platform
