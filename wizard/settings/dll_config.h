// TDllConfig: the wizard's copy of the connection settings, loaded from and
// saved to the per-user settings key the driver library reads. Plain data
// and three operations; the wizard's windows only show and edit the fields.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::settings {

// The update manifest's address used when the settings hold no "Url".
std::string BuiltInManifestUrl();

class TDllConfig {
 public:
  // `wizard_folder` is the folder the wizard runs from; Load and Save put it
  // (with a trailing separator) into Directory. A new object holds empty
  // texts, both codes 0 and both flags false until Load.
  explicit TDllConfig(std::string wizard_folder);

  std::string Url;         // update manifest address
  std::string Directory;   // the wizard's folder, ends in a separator
  bool FirstStart = false; // until the wizard has once been finished
  std::string Language;    // two-letter code, empty until chosen
  uint8_t Device = 0;      // DeviceFamilyCode
  uint8_t Connection = 0;  // ConnectionCode
  std::string ComPort;     // "COM" and the port number
  std::string Mac;         // Bluetooth address, six hexadecimal pairs
  bool LogEnabled = false; // the driver library traces its calls

  // Sets the wizard defaults, then takes every value the settings key holds.
  // A missing key or value, or a word that names no code, leaves the default.
  void Load();

  // Sets Directory to the wizard's folder and writes every setting but Url
  // in one replacement of the key's file. False, with nothing written, when
  // the key cannot be created or written.
  bool Save();

  // Whether the connection choice is complete: a COM port with a number for
  // a serial connection, a 17-character address whose twelve digit places
  // are hexadecimal otherwise.
  bool IsValid() const;

 private:
  std::string wizard_folder_;
};

}  // namespace tarvik::settings
