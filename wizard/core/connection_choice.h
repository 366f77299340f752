// The connection page's logic: a working copy of the settings, what the
// page shows for it (which radio mark is on, which edits and DRIVERS are
// enabled, the edit texts, the log switch), and the page's events. Only
// Connection, ComPort, Mac and LogEnabled of the copy are used. The
// widgets draw Shown() and forward their events.
#pragma once

#include <string>

#include "wizard/settings/dll_config.h"

namespace korvane {

using tarvik::settings::TDllConfig;

class ConnectionChoice {
 public:
  struct View {
    bool usb_chosen = true;       // USB mark on, Bluetooth mark off
    bool drivers_enabled = true;  // DRIVERS, "VIRTUAL COM:" and the COM edit
    bool mac_enabled = false;     // "MAC ADDRESS:" and the address edit
    std::string com_text;         // at most three characters
    std::string mac_text;
    bool log_on = false;
  };

  ConnectionChoice();

  // Shows `settings` and, unless it is the working copy, copies its
  // connection, port, address and log switch into the working copy. Events
  // are ignored meanwhile.
  void ShowSettings(const TDllConfig& settings);
  // Writes what the page shows into `settings`: the port and address texts
  // always, the connection and log switch when it is not the working copy.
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
  TDllConfig working_;
  View view_;
  bool events_enabled_ = true;
};

}  // namespace korvane
