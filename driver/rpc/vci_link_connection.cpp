// ConnectVci over the link: set-up, connect, identification, engine image.
#include "driver/rpc/vci_link_connection.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "driver/link/device_commands.h"
#include "driver/link/engine_upload.h"
#include "driver/link/vci_identify.h"
#include "platform/data_file.h"
#include "platform/wide_text.h"

namespace tarvik {
namespace {

// The image file's first bytes in a zeroed buffer of the full image size.
// False when there is no image to use; `why` then says why, unless the file
// is simply missing.
bool ReadEngineImage(const std::wstring& folder, std::vector<uint8_t>& image, std::wstring& why) {
  const std::string path = platform::Utf8FromWide(folder) + EngineImageFileName();
  switch (platform::ReadDataFile(path, kEngineImageBufferSize, image)) {
    case platform::DataFileRead::kRead:
      image.resize(kEngineImageBufferSize, 0);
      return true;
    case platform::DataFileRead::kMissing:
      return false;
    case platform::DataFileRead::kNotRegular:
      why = L"engine image " + platform::WideFromUtf8(path) + L" not used: not a regular file";
      return false;
    case platform::DataFileRead::kUnreadable:
      why = L"engine image " + platform::WideFromUtf8(path) + L" not used: it cannot be read whole";
      return false;
  }
  return false;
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
  const std::string where = DescribeConnection(link_.Choice());
  const auto failed = [&](const wchar_t* step, std::string why) {
    state.OpenNote = step;
    state.LastFailure = std::move(why);
    return ERR_DEVICE_NOT_CONNECTED;
  };
  if (LinkConnect(link_) != kLinkConnected) {
    return failed(L"open failed: the port did not open",
                  where + " cannot be opened: absent, in use by another program or not permitted");
  }
  // Read into a copy, so that the unlocked reader never sees half a record;
  // a failed read leaves the record cleared.
  VciIdentity identity{};
  const uint8_t identified = IdentifyVci(link_, &identity);
  state.SetIdentity(identity);
  if (identified != LINK_OK) {
    return failed(L"open failed: the VCI gave no identification", "no identification from the VCI on " + where);
  }
  // Anything but a regular file read whole counts as a missing image file:
  // the open goes on with the image the VCI already runs.
  std::vector<uint8_t> image;
  if (!ReadEngineImage(state.InstallDirectory, image, state.OpenNote)) return STATUS_NOERROR;
  if (UploadEngineImage(link_, EngineImage(image.data(), kEngineImageBufferSize), kEngineImageNumber, true) !=
      LINK_OK) {
    // The VCI identified itself a moment ago: unless its port went away,
    // it turned the image down.
    const bool port_gone = link_.Transport() == nullptr || !link_.Transport()->IsOpen();
    ResetVci(link_);
    const std::string path = platform::Utf8FromWide(state.InstallDirectory) + EngineImageFileName();
    return failed(L"open failed: the engine image step failed, the VCI was reset",
                  port_gone ? "the VCI's port " + where + " went away during the engine image " + path
                            : "the VCI refused the engine image " + path);
  }
  return STATUS_NOERROR;
}

void LinkVciConnection::LinkClose() { tarvik::LinkClose(link_); }

}  // namespace tarvik
