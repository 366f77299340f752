// The information calls: the versions, the VCI's last error text, and the
// identity texts read at open. Only GetLastError asks the VCI; the others
// answer from DeviceState.
#pragma once

#include "driver/rpc/payload.h"

namespace tarvik::rpc {

constexpr char kLibraryVersionText[] = "21.1.8";
constexpr char kApiVersionText[] = "04.04";
// J2534 text buffers hold 80 characters with the terminator; identity
// buffers 32.
constexpr size_t kJ2534TextSize = 80;
constexpr size_t kIdentityTextSize = 32;
// What PassThruNSTDFlashInfo answers while the device is not open (the
// system's "device not connected" error code, not the J2534 one).
constexpr Status kFlashInfoNotConnected = 1167;

Status ReadVersion(PT_ULONG DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);
// The library's own reason (DeviceState::LastFailure) with STATUS_NOERROR
// while there is one; otherwise the VCI's description of its last fault.
Status GetLastError(char* pErrorDescription);
Status FlashInfo(char* SerialNumber, char* VersionSoftware, char* DateTime, char* Device, char* MacAddress,
                 char* MacVer);

}  // namespace tarvik::rpc
