// Where the wizard's tests find what the build puts beside the programs in
// bin/: the compiled catalogues, the fonts, the access installer.
#pragma once

#include <string>

#include "tests/support/program_folder.h"

namespace korvane::testing {

using tarvik::testing::ProgramFolder;

inline std::string CatalogueFolder() { return ProgramFolder() + "/locale"; }

}  // namespace korvane::testing
