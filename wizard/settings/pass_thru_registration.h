// The machine-wide J2534 registration through which J2534 applications find
// the driver library.
#pragma once

#include <string>

namespace tarvik::settings {

enum class Registration {
  kWritten,     // the key was created or rewritten with every value
  kInPlace,     // it named the library already and was left as it is
  kNotWritten,  // it could not be created or written
};

// A registration whose FunctionLibrary already names `library_file` (the
// same file) is left as it is: a packaged one (which the package manager
// owns), or one an administrator wrote. Otherwise creates the key when
// missing and writes its values in their order: FunctionLibrary
// (`library_file`, the driver library the wizard has loaded), the wizard
// program itself as ConfigApplication, vendor, name and the protocol
// flags. kNotWritten when the key cannot be created or written (an
// ordinary user cannot write the machine-wide folder); the caller says so.
Registration RegisterPassThru(const std::string& library_file, const std::string& wizard_program);

}  // namespace tarvik::settings
