// The J2534 registration key and its values, written in their order.
#include "wizard/settings/pass_thru_registration.h"

#include "platform/registry.h"
#include "settings/settings_keys.h"

namespace tarvik::settings {

bool RegisterPassThru(const std::string& library_file, const std::string& wizard_program) {
  auto key = platform::RegistryKey::Create(platform::Hive::kLocalMachine, kPassThruKey);
  if (!key) return false;
  return key->WriteValues({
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
}

}  // namespace tarvik::settings
