// Where tests find the catalogues the build compiles beside the programs in
// bin/ (locale/<lang>/LC_MESSAGES/default.mo).
#pragma once

#include <string>

#include "tests/support/program_folder.h"

namespace korvane::testing {

inline std::string CatalogueFolder() { return tarvik::testing::ProgramFolder() + "/locale"; }

}  // namespace korvane::testing
