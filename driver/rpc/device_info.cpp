/*
 * Fills the caller's character buffers with version, fault and identity texts. Stored texts go
 * through CopyText, which bounds both the read and the write, while a fault text fetched from the
 * VCI is formatted straight into the buffer. The calls share the one DeviceState, whose open flag
 * and last failure decide what is answered. They differ in how they treat a closed device and null
 * pointers, so the order of the checks in each is part of its behaviour.
 */
#include "driver/rpc/device_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/rpc/device_state.h"
#include "driver/rpc/rpc_call.h"

namespace tarvik::rpc {
namespace {

// Copies a zero-terminated text of at most source_size bytes (terminated or
// not) into a destination of destination_size, always terminating it.
void CopyText(char* destination, size_t destination_size, const char* source, size_t source_size) {
  // One byte is kept back for the terminator, so destination_size must be at least 1; with 80, a
  // longer text is cut to 79 characters.
  const size_t length = std::min(strnlen(source, source_size), destination_size - 1);
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

// N bounds the read, but the destination's size cannot be checked: it must have room for
// kIdentityTextSize bytes.
template <size_t N>
void CopyField(char* destination, const char (&field)[N]) {
  CopyText(destination, kIdentityTextSize, field, N);
}

const char* MacVerText(const char (&module_version)[32]) {
  if (module_version[0] == '\0') return "";
  // The comparison takes in the terminator, so only exactly "101" matches; "1010" gets the general
  // text.
  return std::strncmp(module_version, "101", sizeof module_version) == 0 ? "(iOS Ready 1.01)" : "(iOS Ready)";
}

}  // namespace

Status ReadVersion(PT_ULONG, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
  if (pFirmwareVersion == nullptr || pDllVersion == nullptr || pApiVersion == nullptr) return ERR_NULL_PARAMETER;
  const DeviceState& state = TheDeviceState();
  CopyText(pFirmwareVersion, kJ2534TextSize, state.Identity.FirmwareVersion, sizeof state.Identity.FirmwareVersion);
  CopyText(pDllVersion, kJ2534TextSize, kLibraryVersionText, sizeof kLibraryVersionText);
  CopyText(pApiVersion, kJ2534TextSize, kApiVersionText, sizeof kApiVersionText);
  // Checked last, so the three texts are filled in even when the device is not open.
  return state.IsOpen() ? STATUS_NOERROR : ERR_DEVICE_NOT_CONNECTED;
}

Status GetLastError(char* pErrorDescription) {
  const DeviceState& state = TheDeviceState();
  // A call that never reached the VCI: the library knows why, and the VCI,
  // silent or gone, would only be waited for once more.
  if (!state.LastFailure.empty()) {
    if (pErrorDescription == nullptr) return ERR_NULL_PARAMETER;
    CopyText(pErrorDescription, kJ2534TextSize, state.LastFailure.c_str(), state.LastFailure.size() + 1);
    return STATUS_NOERROR;
  }
  // Without a stored reason, a closed device is reported ahead of a null pointer.
  if (!state.IsOpen()) return ERR_DEVICE_NOT_CONNECTED;
  if (pErrorDescription == nullptr) return ERR_NULL_PARAMETER;
  RpcCall call(kRpcBufferSize, kRpcBufferSize);
  // When either step fails, its status is returned and the caller's buffer is left as it was.
  if (Status s = call.Begin(kOpGetLastError, {}); s != STATUS_NOERROR) return s;
  if (Status s = call.Exchange(); s != STATUS_NOERROR) return s;
  if (call.AnswerStatus() == STATUS_NOERROR) {
    pErrorDescription[0] = '\0';
  } else {
    // The text ends at its terminator or, lacking one, at the end of the answer.
    const PayloadReader text = call.Outputs();
    const auto* start = reinterpret_cast<const char*>(text.Here());
    // The copy supplies the terminator that %s needs and the answer may lack.
    const std::string vci_text(start, strnlen(start, text.Remaining()));
    // Cut to 79 characters: the fixed part takes 17, so a VCI text of over 62 characters loses its
    // end and the closing bracket.
    std::snprintf(pErrorDescription, kJ2534TextSize, "Quillet Broken [%s]", vci_text.c_str());
  }
  return call.AnswerStatus();
}

Status FlashInfo(char* SerialNumber, char* VersionSoftware, char* DateTime, char* Device, char* MacAddress,
                 char* MacVer) {
  const DeviceState& state = TheDeviceState();
  if (!state.IsOpen()) return kFlashInfoNotConnected;
  // One snapshot serves all six texts, so they come from the same record. A null pointer just
  // skips its text.
  const VciIdentity identity = state.IdentitySnapshot();
  if (SerialNumber != nullptr) CopyField(SerialNumber, identity.SerialNumber);
  if (VersionSoftware != nullptr) CopyField(VersionSoftware, identity.FirmwareVersion);
  if (DateTime != nullptr) CopyField(DateTime, identity.DateTime);
  if (Device != nullptr) CopyField(Device, identity.BoardPartNumber);
  if (MacAddress != nullptr) CopyField(MacAddress, identity.BtAddress);
  if (MacVer != nullptr) {
    const char* text = MacVerText(identity.BtModuleVersion);
    CopyText(MacVer, kIdentityTextSize, text, std::strlen(text) + 1);
  }
  return STATUS_NOERROR;
}

}  // namespace tarvik::rpc
