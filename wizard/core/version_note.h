// The running program's four-part file version: the text of the version
// note that the build writes into the program file. Empty when the program
// carries none.
#pragma once

#include <string>

namespace korvane {

std::string ProgramFileVersion();

}  // namespace korvane
