// What RegistryKey does alike on every system: typed reads over Read, the
// single-value writes over WriteValues, and the check of what a key can
// store.
#include "platform/registry.h"
#include "platform/wide_text.h"

namespace tarvik::platform {

std::optional<std::string> RegistryKey::ReadString(std::string_view name) const {
  const auto value = Read(name);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(*value);
}

std::optional<uint32_t> RegistryKey::ReadDword(std::string_view name) const {
  const auto value = Read(name);
  if (!value || !std::holds_alternative<uint32_t>(*value)) return std::nullopt;
  return std::get<uint32_t>(*value);
}

bool RegistryKey::WriteString(std::string_view name, std::string_view text) {
  return WriteValues({{name, std::string(text)}});
}

bool RegistryKey::WriteDword(std::string_view name, uint32_t value) { return WriteValues({{name, value}}); }

bool RegistryKey::Storable(const std::vector<NamedValue>& values) {
  constexpr std::string_view kBreaks("\r\n\0", 3);
  for (const NamedValue& value : values) {
    if (value.name.empty() || value.name.find_first_of(kBreaks) != std::string_view::npos || !ValidUtf8(value.name))
      return false;
    if (const auto* text = std::get_if<std::string>(&value.value))
      if (text->find_first_of(kBreaks) != std::string::npos || !ValidUtf8(*text)) return false;
  }
  return true;
}

}  // namespace tarvik::platform
