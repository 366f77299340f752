// The machine-wide J2534 registration through which J2534 applications find
// the driver library.
#pragma once

#include <string>

namespace tarvik::settings {

// Creates the registration key when missing and writes its values in their
// order: FunctionLibrary (`library_file`, the driver library the wizard has
// loaded), the wizard program itself as ConfigApplication, vendor, name and
// the protocol flags. False when the key cannot be created or written (an
// ordinary user cannot write the machine-wide folder); the caller says so.
bool RegisterPassThru(const std::string& library_file, const std::string& wizard_program);

}  // namespace tarvik::settings
