// TDllConfig: the wizard defaults, the mapping of stored words to codes and
// back, and the completeness check of the connection choice.
#include "wizard/settings/dll_config.h"

#include <cctype>

#include "platform/registry.h"
#include "settings/settings_keys.h"

#ifndef KORVANE_UPDATE_SERVER
#error "KORVANE_UPDATE_SERVER (the update server's scheme and host) is set by the build"
#endif

namespace tarvik::settings {
namespace {

using platform::Hive;
using platform::RegistryKey;

// An empty folder becomes "/": the empty test runs first and keeps back() from being called on an
// empty string. "/opt/k" becomes "/opt/k/", while "/opt/k/" stays as it is.
std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Characters, not bytes, of a UTF-8 text.
size_t CharacterCount(const std::string& text) {
  size_t count = 0;
  // In UTF-8 each byte after the first of a character has the form 10xxxxxx, which the mask 0xC0
  // reduces to 0x80. Only the other bytes are counted, so "é" (C3 A9) adds 1, not 2.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The cast is needed because isxdigit is undefined for a negative char, which a byte above 0x7F
// can be.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string BuiltInManifestUrl() { return std::string(KORVANE_UPDATE_SERVER) + "/update/Korvane.xml"; }

TDllConfig::TDllConfig(std::string wizard_folder) : wizard_folder_(WithTrailingSeparator(std::move(wizard_folder))) {}

void TDllConfig::Load() {
  // Every public field is reset before the key is opened, so a repeated Load keeps nothing of the
  // former values and the early return leaves a complete set of defaults.
  Url = BuiltInManifestUrl();
  Directory = wizard_folder_;
  FirstStart = true;
  Language.clear();
  Device = kDeviceTalmir;
  Connection = kConnectionSerial;
  ComPort = "COM1";
  Mac = ":::::";
  LogEnabled = false;

  const auto key = RegistryKey::Open(Hive::kCurrentUser, kSettingsKey);
  if (!key) return;
  if (auto text = key->ReadString("Url")) Url = std::move(*text);
  // A stored folder replaces the wizard's own here, until Save sets Directory back to
  // wizard_folder_.
  if (auto text = key->ReadString("Directory")) Directory = std::move(*text);
  if (auto flag = key->ReadDword("FirstStart")) FirstStart = *flag != 0;
  if (auto text = key->ReadString("Language")) Language = std::move(*text);
  if (auto text = key->ReadString("Device")) {
    if (*text == kZorvexWord) Device = kDeviceZorvex;
    if (*text == kTalmirWord) Device = kDeviceTalmir;
  }
  if (auto text = key->ReadString("Connection")) {
    if (*text == kSerialWord) Connection = kConnectionSerial;
    if (*text == kKl50Word) Connection = kConnectionKl50;
    if (*text == kBluetoothWord) Connection = kConnectionBluetooth;
  }
  if (auto text = key->ReadString("ComPort")) ComPort = std::move(*text);
  if (auto text = key->ReadString("Mac")) Mac = std::move(*text);
  if (auto flag = key->ReadDword("LogEnabled")) LogEnabled = *flag != 0;
}

bool TDllConfig::Save() {
  Directory = wizard_folder_;
  auto key = RegistryKey::Create(Hive::kCurrentUser, kSettingsKey);
  if (!key) return false;
  // Device codes other than kDeviceZorvex are written as kTalmirWord, and connection codes other
  // than serial and KL50 as kBluetoothWord, so the key gets only words that Load can map back.
  const std::string_view device = Device == kDeviceZorvex ? kZorvexWord : kTalmirWord;
  const std::string_view connection = Connection == kConnectionSerial ? kSerialWord
                                      : Connection == kConnectionKl50 ? kKl50Word
                                                                      : kBluetoothWord;
  return key->WriteValues({
      {"Directory", Directory},
      {"FirstStart", uint32_t{FirstStart}},
      {"Language", Language},
      {"Device", std::string(device)},
      {"Connection", std::string(connection)},
      {"ComPort", ComPort},
      {"Mac", Mac},
      {"LogEnabled", uint32_t{LogEnabled}},
  });
}

bool TDllConfig::IsValid() const {
  // Decided by length alone: "COM" has 3 characters and fails, "COM1" has 4 and passes.
  if (Connection == kConnectionSerial) return CharacterCount(ComPort) > 3;
  // Must come before the loop, which indexes up to position 16. The default ":::::" has 5
  // characters and fails here.
  if (Mac.size() != 17) return false;
  // Positions 2, 5, 8, 11 and 14, the places between the pairs, are not looked at.
  for (const size_t pos : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16})
    if (!IsHexDigit(Mac[pos])) return false;
  return true;
}

}  // namespace tarvik::settings
