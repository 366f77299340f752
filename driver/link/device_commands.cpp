// Link set-up and the small device routines on top of the accessors.

#include "driver/link/device_commands.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "driver/transport/bluetooth_transport.h"
#include "driver/transport/serial_port.h"
#include "driver/transport/timing.h"

namespace tarvik {
namespace {

constexpr uint32_t kModeZeroSettleMs = 500;
constexpr uint32_t kMidModeSettleMs = 100;
constexpr uint32_t kHighModeSettleMs = 200;
constexpr uint32_t kStateNotKnown = 3;
constexpr uint32_t kConnectionBluetooth = 2;

// Any code other than Bluetooth gets a serial port. The non-throwing `new` gives null when memory
// runs out, which LinkConnect reports as kLinkNoTransport.
std::unique_ptr<LinkTransport> MakeTransport(const ConnectionChoice& choice) {
  if (choice.connection_code == kConnectionBluetooth)
    return std::unique_ptr<LinkTransport>(new (std::nothrow) BluetoothTransport(choice.bt_address));
  return std::unique_ptr<LinkTransport>(new (std::nothrow) SerialTransport(choice.port_number));
}

}  // namespace

bool LinkSetup(Link& link, uint16_t port_number, uint32_t connection_code, uint32_t device_family_code,
               const std::string& bt_address) {
  link.SetConnectionChoice({port_number, connection_code, device_family_code, bt_address});
  link.SetAnswerCapacity(kAnswerBufferSize);
  link.SetAnswerTimeoutMs(kDefaultAnswerTimeoutMs);
  return true;
}

uint8_t LinkConnect(Link& link) {
  // The old transport goes first, so that a port it still holds is released before the new one
  // opens it.
  LinkClose(link);
  std::unique_ptr<LinkTransport> transport = MakeTransport(link.Choice());
  if (!transport) return kLinkNoTransport;
  // Attached before it is opened, so after a failed open the link still owns it and the next
  // LinkClose disposes of it.
  link.AttachTransport(std::move(transport));
  if (!link.Transport()->Open()) return kLinkNotOpened;
  Wait(kConnectSettleMs);
  return kLinkConnected;
}

std::string DescribeConnection(const ConnectionChoice& choice) {
  if (choice.connection_code == kConnectionBluetooth) return "Bluetooth " + choice.bt_address;
  return "COM" + std::to_string(choice.port_number) + " (" + SerialDevicePath(choice.port_number) + ")";
}

void LinkClose(Link& link) {
  // Detached before it is closed, so the link no longer offers a transport while Close runs. It is
  // destroyed on return.
  std::unique_ptr<LinkTransport> transport = link.DetachTransport();
  if (transport) transport->Close();
}

uint8_t PingVci(Link& link) {
  link.SetAnswerTimeoutMs(kPingTimeoutMs);
  return link.Command(CMD_PING, nullptr, 0, kPingSends).status;
}

uint8_t ResetVci(Link& link) {
  const uint8_t status = link.Command(CMD_RESET, nullptr, 0, 1).status;
  if (status != LINK_OK) return status;
  Wait(kResetSettleMs);
  for (int ping = 0; ping < kRestartPings; ++ping) {
    // Set again in every round, since the accessors put the default time-out back when they
    // return. With no answer at all the loop takes roughly 11 times 800 ms, or 8.8 s.
    link.SetAnswerTimeoutMs(kResetPingTimeoutMs);
    if (link.Command(CMD_PING, nullptr, 0, 1).status == LINK_OK) break;
  }
  return status;
}

uint8_t SetVciMode(Link& link, uint8_t mode) {
  // A refused or unanswered mode change returns at once, with no settle time.
  const uint8_t status = link.Command(CMD_SET_MODE, &mode, 1, kModeSends).status;
  if (status != LINK_OK) return status;
  if (mode == kModeAbandon) {
    Wait(kModeZeroSettleMs);
    // Only the exchange matters here: the ping's status is ignored and the mode change still
    // counts as done.
    PingVci(link);
  } else if (mode >= 2 && mode <= 4) {
    Wait(kMidModeSettleMs);
  } else if (mode >= 5) {
    Wait(kHighModeSettleMs);
  }
  return LINK_OK;
}

uint8_t QueryVciState(Link& link, uint32_t& state, char* text, int sends) {
  // Both outputs get defined values before the exchange, so a caller can read them after a failure
  // too.
  if (text != nullptr) text[0] = '\0';
  state = kStateNotKnown;
  const LinkAnswer answer = link.Command(CMD_STATE, nullptr, 0, sends);
  if (answer.status == LINK_OK && answer.length > 0) {
    state = answer.data[0];
    if (text != nullptr) {
      // The first byte is the state, so the text is one shorter than the data; the length check
      // above keeps the subtraction from going below zero. A length of 300 copies 255 bytes and
      // leaves room for the terminator.
      const size_t n = std::min<size_t>(answer.length - 1u, kStateTextSize - 1);
      std::memcpy(text, answer.data + 1, n);
      text[n] = '\0';
    }
  }
  // LINK_OK alone does not prove that a state was read: an answer without data also returns it,
  // with `state` left at 3.
  return answer.status;
}

}  // namespace tarvik
