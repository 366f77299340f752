// The library's real VciConnection: brings the VCI up over the link for
// PassThruOpen (link set-up and connect, identification, the engine image)
// and drops the link for PassThruClose.
#pragma once

#include <cstdint>
#include <string>

#include "driver/link/link.h"
#include "driver/rpc/device_open.h"

namespace tarvik {

// The engine image that ships beside the library: its number and the file
// name made from it, looked for in DeviceState::InstallDirectory.
constexpr uint32_t kEngineImageNumber = 2479;
std::string EngineImageFileName();  // "ENG02479.KXZ"

class LinkVciConnection final : public VciConnection {
 public:
  explicit LinkVciConnection(Link& link) : link_(link) {}

  // LinkSetup with the connection members, LinkConnect, IdentifyVci into
  // state.Identity; then, when the engine image is a regular file that
  // reads whole, its first 0x20000 bytes (zero past its end) go to
  // UploadEngineImage with the start flag set; a failing image step resets
  // the VCI. Any failure is ERR_DEVICE_NOT_CONNECTED and leaves the
  // transport open for the next LinkConnect to close. A missing image file
  // is not a failure; nor is one that is no regular file or cannot be read
  // whole, which skips the image step too and says why in state.OpenNote.
  // A failure names its step in state.OpenNote and its reason, with the
  // port (and the image's path), in state.LastFailure.
  Status ConnectVci(DeviceState& state) override;
  void LinkClose() override;

 private:
  Link& link_;
};

}  // namespace tarvik
