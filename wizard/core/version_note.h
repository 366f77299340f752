// The program's four-part file version. It is written into the program
// file as an ELF note (section ".note.tarvik.version", owner "Tarvik",
// type 1, the version text with its terminating zero) so that other tools
// can read it from the file; the program reads its own copy from memory.
#pragma once

#include <string>

namespace korvane {

std::string ProgramFileVersion();

}  // namespace korvane
