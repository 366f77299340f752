/*
 * Opens and closes the single device. OpenDevice resets the record, rereads the stored settings
 * into DeviceState and then hands that state to the active connection to bring the VCI up. The
 * connection sits in an atomic pointer that starts at a null object and can be swapped.
 */
#include "driver/rpc/device_open.h"

#include <atomic>

#include "driver/rpc/device_settings.h"
#include "settings/driver_settings.h"

namespace tarvik {
namespace {

class NoLinkConnection final : public VciConnection {
 public:
  Status ConnectVci(DeviceState&) override { return ERR_DEVICE_NOT_CONNECTED; }
  void LinkClose() override {}
};

NoLinkConnection no_link;
std::atomic<VciConnection*> active{&no_link};

}  // namespace

VciConnection& ActiveConnection() { return *active.load(); }

VciConnection* SetActiveConnection(VciConnection* connection) {
  return active.exchange(connection != nullptr ? connection : &no_link);
}

namespace rpc {

Status OpenDevice(void*, PT_ULONG* pDeviceID) {
  DeviceState& state = TheDeviceState();
  state.Opened = false;
  state.OpenNote.clear();
  // Emptied first, so the empty() test after ConnectVci sees only a reason left by this attempt.
  state.LastFailure.clear();
  settings::DriverSettings settings;
  settings::ReadDriverSettings(settings);
  state.LoggingEnabled = settings.LogEnabled;
  ApplyDriverSettings(settings, state);
  const Status status = ActiveConnection().ConnectVci(state);
  if (status == STATUS_NOERROR) {
    state.Opened = true;
    *pDeviceID = 1;
  } else if (state.LastFailure.empty()) {
    state.LastFailure = "the VCI could not be opened";
  }
  return status;
}

Status CloseDevice(PT_ULONG DeviceID) {
  if (DeviceID != 1) return ERR_INVALID_DEVICE_ID;
  // Cleared before the link drops, so an unlocked reader does not see an open device whose link is
  // gone.
  TheDeviceState().Opened = false;
  ActiveConnection().LinkClose();
  return STATUS_NOERROR;
}

}  // namespace rpc
}  // namespace tarvik
