// The library's reading of the settings key, with its own defaults and
// buffer limit.
#include "settings/driver_settings.h"

#include <filesystem>
#include <system_error>

#include "platform/registry.h"
#include "platform/wide_text.h"
#include "settings/settings_keys.h"

namespace tarvik::settings {
namespace {

std::wstring CurrentFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return {};
  // UTF-8 on every system (the narrow form is the ANSI code page on Windows).
  const std::u8string utf8 = folder.u8string();
  std::wstring wide = platform::WideFromUtf8(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
  return platform::Utf16Length(wide) <= kCurrentFolderMaxUnits ? wide : std::wstring();
}

// Copies a stored text into `out` when it fits the library's buffer.
void TakeText(const platform::RegistryKey& key, std::string_view name, std::wstring& out) {
  const auto text = key.ReadString(name);
  if (!text) return;
  std::wstring wide = platform::WideFromUtf8(*text);
  if (platform::Utf16Length(wide) <= kDriverSettingMaxUnits) out = std::move(wide);
}

}  // namespace

bool ReadDriverSettings(DriverSettings& settings) {
  settings.ComPort = L"COM1";
  settings.Connection = L"SERIAL";
  settings.Device = L"TALMIR";
  settings.Mac = L"00:00:00:00:00:00";
  settings.Directory = CurrentFolder();
  settings.LogEnabled = false;

  const auto key = platform::RegistryKey::Open(platform::Hive::kCurrentUser, kSettingsKey);
  if (!key) return false;
  TakeText(*key, "ComPort", settings.ComPort);
  TakeText(*key, "Connection", settings.Connection);
  TakeText(*key, "Device", settings.Device);
  TakeText(*key, "Mac", settings.Mac);
  TakeText(*key, "Directory", settings.Directory);
  // The flag is the stored value's first 16-bit unit: the low half of a
  // number, the first character of a text.
  if (const auto number = key->ReadDword("LogEnabled")) {
    settings.LogEnabled = (*number & 0xFFFF) != 0;
  } else if (const auto text = key->ReadString("LogEnabled")) {
    const std::wstring wide = platform::WideFromUtf8(*text);
    settings.LogEnabled = !wide.empty() && platform::Utf16Length(wide) <= kDriverSettingMaxUnits;
  }
  return true;
}

}  // namespace tarvik::settings
