// The bodies of PassThruOpen and PassThruClose, and the connection through
// which opening brings the VCI up. Only these bodies change the connection
// members of DeviceState.
#pragma once

#include "driver/rpc/device_state.h"
#include "driver/rpc/payload.h"

namespace tarvik {

// Brings the link to the VCI up and makes the VCI ready, or takes it down.
class VciConnection {
 public:
  virtual ~VciConnection() = default;
  // Connects, identifies the VCI into state.Identity and readies it;
  // STATUS_NOERROR when the device may be used. A failure may leave its
  // reason in state.LastFailure and the failed step in state.OpenNote.
  virtual Status ConnectVci(DeviceState& state) = 0;
  // Drops the link; harmless when none is up.
  virtual void LinkClose() = 0;
};

// The connection OpenDevice uses. Until a link is installed no VCI can be
// reached and every open fails with ERR_DEVICE_NOT_CONNECTED.
// SetActiveConnection(nullptr) restores that; it returns the previous one.
VciConnection& ActiveConnection();
VciConnection* SetActiveConnection(VciConnection* connection);

namespace rpc {

// Clears Opened, reads the connection settings into DeviceState
// (LoggingEnabled at once), brings the VCI up, and on success sets Opened
// and *pDeviceID to 1. A failure leaves *pDeviceID as the caller had it
// and its reason in DeviceState::LastFailure.
Status OpenDevice(void* pName, PT_ULONG* pDeviceID);
// DeviceID other than 1 changes nothing; otherwise clears Opened and drops
// the link. Closing a closed device succeeds.
Status CloseDevice(PT_ULONG DeviceID);

}  // namespace rpc
}  // namespace tarvik
