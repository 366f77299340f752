// The connection page's logic: a working copy of the settings, what the
// page shows for it (which radio mark is on, which edits and DRIVERS are
// enabled, the edit texts, the log switch), and the page's events. Only
// Connection, ComPort, Mac and LogEnabled of the copy are used. The
// widgets draw Shown() and forward their events.
#pragma once

#include <optional>
#include <string>

#include "wizard/settings/dll_config.h"

namespace korvane {

using tarvik::settings::TDllConfig;

// The stored "Mac" of a wizard that has no address yet.
inline constexpr const char* kNoAddress = ":::::";

// The address in its stored form (six upper-case pairs joined by colons)
// when `text` holds twelve hexadecimal digits in one of the usual forms:
// alone, or in pairs separated by colons, dashes, dots or blanks.
std::optional<std::string> ParseBluetoothAddress(const std::string& text);

class ConnectionChoice {
 public:
  struct View {
    bool usb_chosen = true;       // USB mark on, Bluetooth mark off
    bool drivers_enabled = true;  // DRIVERS, "VIRTUAL COM:" and the COM edit
    bool mac_enabled = false;     // "MAC ADDRESS:" and the address edit
    std::string com_text;         // at most three characters
    std::string mac_text;         // "" for the stored "no address yet"
    // Why the address text is no address (English source), shown next to
    // the edit; empty while it is one, or empty, or USB is chosen.
    std::string mac_problem;
    bool log_on = false;
  };

  ConnectionChoice();

  // Shows `settings` and, unless it is the working copy, copies its
  // connection, port, address and log switch into the working copy. Events
  // are ignored meanwhile.
  void ShowSettings(const TDllConfig& settings);
  // Writes what the page shows into `settings`: the port and address texts
  // always (an address in any usual form as its stored form, an empty one
  // as kNoAddress), the connection and log switch when it is not the
  // working copy.
  void StoreSettings(TDllConfig& settings) const;

  // Page events; each does nothing while events are disabled.
  void UsbRadioClick();
  void BluetoothRadioClick();
  void ComEditChanged(const std::string& text);
  void MacEditChanged(const std::string& text);
  void LogSwitchClick();

  const View& Shown() const { return view_; }
  const TDllConfig& WorkingCopy() const { return working_; }
  bool EventsEnabled() const { return events_enabled_; }

 private:
  void UpdateMacProblem();

  TDllConfig working_;
  View view_;
  bool events_enabled_ = true;
};

}  // namespace korvane
