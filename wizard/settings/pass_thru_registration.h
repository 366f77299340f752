// The machine-wide J2534 registration through which J2534 applications find
// the driver library.
#pragma once

#include <string>

namespace tarvik::settings {

// Creates the registration key when missing and writes its values in their
// order: FunctionLibrary (the driver library beside the wizard), the wizard
// program itself as ConfigApplication, vendor, name and the protocol flags.
// False without any message when the key cannot be created or written (an
// ordinary user cannot write the machine-wide folder).
bool RegisterPassThru(const std::string& wizard_folder, const std::string& wizard_program);

}  // namespace tarvik::settings
