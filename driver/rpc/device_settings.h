// How the connection settings read at every open become the connection
// members of DeviceState: port number, connection and family codes, the
// Bluetooth address text and the folder of the engine image.
#pragma once

#include "driver/rpc/device_state.h"
#include "settings/driver_settings.h"

namespace tarvik::rpc {

// ComPortNumber is the decimal number after the first three characters of
// ComPort (0 when there is none: no port opens then); "SERIAL", "KL50" and
// "BLUETOOTH" are codes 0, 1 and 2 and every other text 0; "ZORVEX" is
// family 2 and every other text 3; BtAddressText is "(" + the first 17
// characters of Mac + ")"; InstallDirectory is Directory with a trailing
// separator ("\" on Windows, where "/" counts too), "./" (".\") when
// Directory is empty. LoggingEnabled is not touched.
void ApplyDriverSettings(const settings::DriverSettings& settings, DeviceState& state);

}  // namespace tarvik::rpc
