#include "driver/rpc/vci_link_connection.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "driver/link/device_commands.h"
#include "driver/link/engine_upload.h"
#include "driver/link/vci_identify.h"
#include "platform/wide_text.h"

namespace tarvik {
namespace {

// The image file's first bytes in a zeroed buffer of the full image size;
// false when the file cannot be opened.
bool ReadEngineImage(const std::wstring& folder, std::vector<uint8_t>& image) {
  std::ifstream file(platform::Utf8FromWide(folder) + EngineImageFileName(), std::ios::binary);
  if (!file) return false;
  image.assign(kEngineImageBufferSize, 0);
  file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return true;
}

}  // namespace

std::string EngineImageFileName() {
  char name[16];
  std::snprintf(name, sizeof name, "ENG%05u.KXZ", static_cast<unsigned>(kEngineImageNumber));
  return name;
}

Status LinkVciConnection::ConnectVci(DeviceState& state) {
  LinkSetup(link_, state.ComPortNumber, state.ConnectionCode, state.DeviceFamilyCode,
            platform::Utf8FromWide(state.BtAddressText));
  if (LinkConnect(link_) != kLinkConnected) return ERR_DEVICE_NOT_CONNECTED;
  // Read into a copy, so that the unlocked reader never sees half a record;
  // a failed read leaves the record cleared.
  VciIdentity identity{};
  const uint8_t identified = IdentifyVci(link_, &identity);
  state.SetIdentity(identity);
  if (identified != LINK_OK) return ERR_DEVICE_NOT_CONNECTED;
  std::vector<uint8_t> image;
  if (!ReadEngineImage(state.InstallDirectory, image)) return STATUS_NOERROR;
  if (UploadEngineImage(link_, EngineImage(image.data(), kEngineImageBufferSize), kEngineImageNumber, true) !=
      LINK_OK) {
    ResetVci(link_);
    return ERR_DEVICE_NOT_CONNECTED;
  }
  return STATUS_NOERROR;
}

void LinkVciConnection::LinkClose() { tarvik::LinkClose(link_); }

}  // namespace tarvik
