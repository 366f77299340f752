// DeviceState: everything the library knows about its one VCI. Every export
// consults it; it is written only under LibraryLock. The three unlocked
// exports read Opened, LoggingEnabled and Identity, hence the atomic flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "driver/link/vci_identity.h"

namespace tarvik {

struct DeviceState {
  std::atomic<bool> Opened{false};          // device open and VCI ready
  std::atomic<bool> LoggingEnabled{false};  // calls are traced
  uint32_t OpenDeviceId = 0;                // DeviceID of the last successful open, 0 if none
  uint16_t ComPortNumber = 0;
  uint32_t ConnectionCode = 0;              // 0 serial, 1 serial port of the KL50 adapter, 2 Bluetooth
  uint32_t DeviceFamilyCode = 0;            // 2 ZORVEX, 3 TALMIR
  wchar_t BtAddressText[20] = {};           // "(" + address + ")"
  std::wstring InstallDirectory;            // folder of the engine image, ends in a separator
  VciIdentity Identity = {};                // the library writes it through SetIdentity
  std::wstring OpenNote;                    // the last open's image step: why it was skipped or where it failed
  // The library's own account of the last failure that kept a call from the
  // VCI (no answer, port gone, open refused); empty once a later call
  // reached the VCI, which then answers PassThruGetLastError itself.
  std::string LastFailure;

  bool IsOpen() const { return Opened.load(); }

  // The identity as one consistent copy, for PassThruNSTDFlashInfo, which
  // runs without LibraryLock while an open on another thread may be
  // replacing it; SetIdentity replaces it whole.
  VciIdentity IdentitySnapshot() const;
  void SetIdentity(const VciIdentity& identity);

  // Back to the state of a freshly loaded library.
  void Clear();

 private:
  mutable std::mutex identity_mutex_;
};

// The library's single device record.
DeviceState& TheDeviceState();

}  // namespace tarvik
