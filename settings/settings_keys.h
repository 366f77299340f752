// Where the shared settings live and the words stored for the connection and
// device codes. The wizard and the driver library map the same words to the
// same numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvik::settings {

// HKEY_CURRENT_USER: the connection settings the wizard writes and the
// driver library reads at every open.
inline constexpr std::string_view kSettingsKey = "Software\\Korvane";
// HKEY_LOCAL_MACHINE: the J2534 registration J2534 applications look up.
inline constexpr std::string_view kPassThruKey = "SOFTWARE\\PassThruSupport.04.04\\Quorbin RX441X";
// The driver library's file name, beside the wizard.
inline constexpr std::string_view kDriverLibraryFile = "libTarvik_32.so";
// The same library built with 32-bit J2534 integers, beside it.
inline constexpr std::string_view kDriverLibraryInt32File = "libTarvik_32_int32.so";
// The engine image the library uploads at open, in the "Directory" folder
// (image number 2479).
inline constexpr std::string_view kEngineImageFile = "ENG02479.KXZ";

// Connection kinds: a USB virtual COM port, the serial port of the KL50
// Bluetooth adapter, a Bluetooth socket.
enum ConnectionCode : uint8_t { kConnectionSerial = 0, kConnectionKl50 = 1, kConnectionBluetooth = 2 };
// VCI device families.
enum DeviceFamilyCode : uint8_t { kDeviceZorvex = 2, kDeviceTalmir = 3 };

inline constexpr std::string_view kSerialWord = "SERIAL";
inline constexpr std::string_view kKl50Word = "KL50";
inline constexpr std::string_view kBluetoothWord = "BLUETOOTH";
inline constexpr std::string_view kZorvexWord = "ZORVEX";
inline constexpr std::string_view kTalmirWord = "TALMIR";

}  // namespace tarvik::settings
