// From the stored connection texts to DeviceState's connection members.
#include "driver/rpc/device_settings.h"

#include <algorithm>
#include <cwctype>

#include "platform/path_text.h"

namespace tarvik::rpc {
namespace {

// The number the way the system's text-to-integer call reads it: blanks,
// an optional sign, then digits; 0 when no digit follows.
uint16_t PortNumberAfterPrefix(const std::wstring& com_port) {
  // The text "COM" alone gives 0.
  if (com_port.size() <= 3) return 0;
  size_t pos = 3;
  while (pos < com_port.size() && std::iswspace(static_cast<wint_t>(com_port[pos]))) ++pos;
  bool negative = false;
  if (pos < com_port.size() && (com_port[pos] == L'+' || com_port[pos] == L'-')) negative = com_port[pos++] == L'-';
  uint32_t value = 0;
  for (; pos < com_port.size() && com_port[pos] >= L'0' && com_port[pos] <= L'9'; ++pos)
    value = value * 10 + static_cast<uint32_t>(com_port[pos] - L'0');
  // Only the low 16 bits are kept: "COM12" gives 12, "COM65537" gives 1 and "COM-1" gives 65535.
  return static_cast<uint16_t>(negative ? 0u - value : value);
}

}  // namespace

void ApplyDriverSettings(const settings::DriverSettings& settings, DeviceState& state) {
  state.InstallDirectory =
      settings.Directory.empty() ? std::wstring{L'.', platform::kPathSeparator} : settings.Directory;
  // back() needs a non-empty string, which the fallback for an empty Directory guarantees.
  if (!platform::IsPathSeparator(state.InstallDirectory.back())) state.InstallDirectory += platform::kPathSeparator;

  state.ComPortNumber = PortNumberAfterPrefix(settings.ComPort);
  // These matches are exact and case-sensitive, so "Bluetooth" falls through to 0.
  state.ConnectionCode = settings.Connection == L"KL50" ? 1 : settings.Connection == L"BLUETOOTH" ? 2 : 0;
  state.DeviceFamilyCode = settings.Device == L"ZORVEX" ? 2 : 3;

  constexpr size_t kAddressChars = 17;
  const size_t length = std::min(settings.Mac.size(), kAddressChars);
  // Zeroing the whole array removes the tail of a longer earlier address and supplies the
  // terminator: "(" plus 17 characters plus ")" fill 19 of the 20 elements. An empty Mac gives
  // "()".
  std::fill(std::begin(state.BtAddressText), std::end(state.BtAddressText), L'\0');
  state.BtAddressText[0] = L'(';
  std::copy_n(settings.Mac.begin(), length, state.BtAddressText + 1);
  state.BtAddressText[1 + length] = L')';
}

}  // namespace tarvik::rpc
