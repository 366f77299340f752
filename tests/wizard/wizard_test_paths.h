// Where the wizard's tests find what the build puts beside the programs in
// bin/: the compiled catalogues, the fonts, the access installer.
#pragma once

#include "tests/i18n/catalogue_folder.h"
#include "tests/support/program_folder.h"

namespace korvane::testing {

using tarvik::testing::ProgramFolder;

}  // namespace korvane::testing
