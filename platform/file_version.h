// The file version text of a program or library: the four-part version that
// the build writes into every program and library as an ELF note (owner
// "Tarvik", type 1). Empty when the file is not ELF or carries no such note.
#pragma once

#include <string>

namespace tarvik::platform {

// True when the file begins with the ELF magic bytes.
bool IsElfFile(const std::string& path);

// The version text of the file's note, or "" (missing, unreadable, not ELF,
// no note, or a malformed note).
std::string FileVersionText(const std::string& path);

}  // namespace tarvik::platform
