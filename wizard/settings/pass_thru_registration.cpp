// The J2534 registration key and its values, written in their order.
#include "wizard/settings/pass_thru_registration.h"

#include <filesystem>
#include <system_error>

#include "platform/registry.h"
#include "settings/settings_keys.h"

namespace tarvik::settings {
namespace {

// A missing key, a missing value and an empty value all count as naming no library, so the caller
// goes on to write the registration.
bool NamesLibrary(const std::string& library_file) {
  const auto key = platform::RegistryKey::Open(platform::Hive::kLocalMachine, kPassThruKey);
  const std::optional<std::string> named = key ? key->ReadString("FunctionLibrary") : std::nullopt;
  if (!named || named->empty()) return false;
  std::error_code error;
  // Equal texts match even if the file does not exist. Otherwise equivalent() compares the files
  // themselves, so a path through a symbolic link matches too. With the error argument a missing
  // file gives false instead of an exception.
  return *named == library_file || std::filesystem::equivalent(*named, library_file, error);
}

}  // namespace

Registration RegisterPassThru(const std::string& library_file, const std::string& wizard_program) {
  // Asked before Create, so a registration that is already right needs no write access.
  if (NamesLibrary(library_file)) return Registration::kInPlace;
  auto key = platform::RegistryKey::Create(platform::Hive::kLocalMachine, kPassThruKey);
  if (!key) return Registration::kNotWritten;
  const bool written = key->WriteValues({
      {"FunctionLibrary", library_file},
      {"ConfigApplication", wizard_program},
      {"Vendor", std::string("Quorbin")},
      {"Name", std::string("RX4410/RX4411")},
      {"CAN_PS", uint32_t{1}},
      {"CAN", uint32_t{1}},
      {"ISO15765", uint32_t{1}},
      {"ISO15765_PS", uint32_t{1}},
      {"ISO9141", uint32_t{1}},
      {"ISO9141_PS", uint32_t{1}},
      {"ISO14230", uint32_t{1}},
      {"ISO14230_PS", uint32_t{1}},
  });
  return written ? Registration::kWritten : Registration::kNotWritten;
}

}  // namespace tarvik::settings
