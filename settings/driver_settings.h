// The driver library's reading of the connection settings at every
// PassThruOpen: the texts as stored (the library maps them itself) and the
// logging flag, with the library's own defaults for whatever is missing.
#pragma once

#include <string>

namespace tarvik::settings {

struct DriverSettings {
  std::wstring ComPort;
  std::wstring Connection;
  std::wstring Device;
  std::wstring Mac;
  std::wstring Directory;
  bool LogEnabled = false;
};

// A stored text longer than this many UTF-16 units is not taken.
inline constexpr size_t kDriverSettingMaxUnits = 127;
// The current folder is taken as the default only up to this length.
inline constexpr size_t kCurrentFolderMaxUnits = 259;

// Fills `settings` with the defaults ("COM1", "SERIAL", "TALMIR",
// "00:00:00:00:00:00", the process's current folder, logging off), then
// takes each value the settings key holds. A text that is too long, or a
// number where a text belongs, leaves the default. LogEnabled is on when
// its stored value's first 16-bit unit is not zero. Returns whether the key
// was found.
bool ReadDriverSettings(DriverSettings& settings);

}  // namespace tarvik::settings
