/*
 * Holds the one DeviceState, built on the first call to TheDeviceState, and guards its identity
 * with a mutex.
 */
#include "driver/rpc/device_state.h"

namespace tarvik {

void DeviceState::Clear() {
  Opened = false;
  LoggingEnabled = false;
  OpenDeviceId = 0;
  ComPortNumber = 0;
  ConnectionCode = 0;
  DeviceFamilyCode = 0;
  BtAddressText[0] = L'\0';
  InstallDirectory.clear();
  OpenNote.clear();
  LastFailure.clear();
  // Goes through the setter so that a concurrent IdentitySnapshot sees either the old identity or
  // the empty one.
  SetIdentity({});
}

VciIdentity DeviceState::IdentitySnapshot() const {
  std::lock_guard<std::mutex> lock(identity_mutex_);
  return Identity;
}

void DeviceState::SetIdentity(const VciIdentity& identity) {
  std::lock_guard<std::mutex> lock(identity_mutex_);
  Identity = identity;
}

DeviceState& TheDeviceState() {
  static DeviceState state;
  return state;
}

}  // namespace tarvik
