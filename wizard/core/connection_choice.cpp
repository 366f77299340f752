// ShowSettings, StoreSettings and the events of the connection page.
#include "wizard/core/connection_choice.h"

#include "settings/settings_keys.h"

namespace korvane {
namespace {

// Keeps a working copy of the settings and the view drawn from it in step. The radio marks and the
// log switch change the working copy and rebuild the view through ShowSettings; the two edits go
// the other way, changing the view's text and writing it back through StoreSettings. ShowSettings
// turns the events off while it runs, and every event tests that flag first.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// What the address edit's text stores as "Mac".
std::string StoredAddress(const std::string& text) {
  // A complete address is stored normalised, an unfinished one as typed without its outer blanks,
  // so a half-entered text is kept.
  if (auto address = ParseBluetoothAddress(text)) return *address;
  const std::string trimmed = Trimmed(text);
  return trimmed.empty() ? kNoAddress : trimmed;
}

}  // namespace

std::optional<std::string> ParseBluetoothAddress(const std::string& text) {
  std::string digits;
  for (char c : text) {
    const char upper = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    if ((upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'F')) {
      digits += upper;
    } else if (c != ':' && c != '-' && c != '.' && c != ' ') {
      return std::nullopt;
    }
  }
  // Separators were skipped wherever they stood, so the digit count alone decides: eleven or
  // thirteen digits are no address.
  if (digits.size() != 12) return std::nullopt;
  std::string address;
  for (std::size_t i = 0; i < 12; i += 2) {
    if (!address.empty()) address += ':';
    address += digits.substr(i, 2);
  }
  return address;
}

ConnectionChoice::ConnectionChoice() : working_(std::string()) {}

void ConnectionChoice::ShowSettings(const TDllConfig& settings) {
  events_enabled_ = false;
  const bool usb = settings.Connection == tarvik::settings::kConnectionSerial;
  view_.usb_chosen = usb;
  view_.drivers_enabled = usb;
  view_.mac_enabled = !usb;
  // The first three characters are dropped unchecked and at most three kept: "COM12" shows "12",
  // and a bare "COM" shows an empty edit.
  view_.com_text = settings.ComPort.size() > 3 ? settings.ComPort.substr(3, 3) : std::string();
  view_.mac_text = settings.Mac == kNoAddress ? std::string() : settings.Mac;
  view_.log_on = settings.LogEnabled;
  UpdateMacProblem();
  if (&settings != &working_) {
    working_.Connection = settings.Connection;
    working_.ComPort = settings.ComPort;
    working_.Mac = settings.Mac;
    working_.LogEnabled = settings.LogEnabled;
  }
  events_enabled_ = true;
}

void ConnectionChoice::StoreSettings(TDllConfig& settings) const {
  if (&settings != &working_) settings.Connection = working_.Connection;
  // An empty edit is stored as "COM", which ShowSettings turns back into an empty edit.
  settings.ComPort = "COM" + Trimmed(view_.com_text);
  settings.Mac = StoredAddress(view_.mac_text);
  if (&settings != &working_) settings.LogEnabled = working_.LogEnabled;
}

void ConnectionChoice::UsbRadioClick() {
  if (!events_enabled_) return;
  working_.Connection = tarvik::settings::kConnectionSerial;
  ShowSettings(working_);
}

void ConnectionChoice::BluetoothRadioClick() {
  if (!events_enabled_) return;
  working_.Connection = tarvik::settings::kConnectionBluetooth;
  ShowSettings(working_);
}

void ConnectionChoice::ComEditChanged(const std::string& text) {
  if (!events_enabled_) return;
  view_.com_text = text.substr(0, 3);
  StoreSettings(working_);
}

void ConnectionChoice::MacEditChanged(const std::string& text) {
  if (!events_enabled_) return;
  view_.mac_text = text.substr(0, 32);
  // Only the working copy gets the normalised address; the view keeps the raw text, so it is not
  // rewritten under the user's typing.
  StoreSettings(working_);
  UpdateMacProblem();
}

void ConnectionChoice::UpdateMacProblem() {
  // Blanks alone are no problem, since StoredAddress treats them as no address.
  const bool problem = view_.mac_enabled && !Trimmed(view_.mac_text).empty() &&
                       !ParseBluetoothAddress(view_.mac_text).has_value();
  view_.mac_problem = problem ? "Enter 12 hexadecimal digits (0-9, A-F), for example 00:1A:7D:DA:71:13." : "";
}

void ConnectionChoice::LogSwitchClick() {
  if (!events_enabled_) return;
  working_.LogEnabled = !working_.LogEnabled;
  ShowSettings(working_);
}

}  // namespace korvane
