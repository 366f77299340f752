// Where the wizard's tests find what the build puts beside the programs in
// bin/: the compiled catalogues, the fonts, the access installer; and the
// shared test support (programs, the window manager) under the wizard
// tests' own namespace.
#pragma once

#include "tests/i18n/catalogue_folder.h"
#include "tests/support/program_folder.h"

namespace korvane::testing {

using namespace tarvik::testing;

}  // namespace korvane::testing
