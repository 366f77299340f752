// The VCI's own commands as routines: setting the link up, connecting and
// closing it, ping, reset, mode change and the state query. The device-open
// code runs them in this order: LinkSetup, LinkConnect, then the routines of
// vci_identify.h and engine_upload.h; closing runs LinkClose. Every routine
// returns the link status of its exchange unchanged and never throws.
#pragma once

#include <cstdint>
#include <string>

#include "driver/link/link.h"

namespace tarvik {

// Answer time-outs and send counts of the ping.
constexpr uint32_t kPingTimeoutMs = 1000;
constexpr int kPingSends = 2;
constexpr uint32_t kResetPingTimeoutMs = 800;
// Pings after a reset or after starting the engine image, at most.
constexpr int kRestartPings = 11;
constexpr uint32_t kConnectSettleMs = 300;
constexpr uint32_t kResetSettleMs = 600;
constexpr int kModeSends = 2;
constexpr size_t kStateTextSize = 256;

// What LinkConnect reports.
constexpr uint8_t kLinkConnected = 0;
constexpr uint8_t kLinkNotOpened = 1;  // the transport did not open
constexpr uint8_t kLinkNoTransport = 3;  // no transport could be made for the choice

// Modes of CMD_SET_MODE this library uses.
constexpr uint8_t kModeAbandon = 0;      // after an engine image block failed
constexpr uint8_t kModeCompare = 1;      // before the engine image is compared
constexpr uint8_t kModeStartImage = 4;   // runs the engine image

// Stores the connection choice for LinkConnect, sets the answer capacity to
// 2048 and the answer time-out to 7000 ms. A transport left from an earlier
// open stays for LinkConnect to close. Always true.
bool LinkSetup(Link& link, uint16_t port_number, uint32_t connection_code, uint32_t device_family_code,
               const std::string& bt_address);

// Closes any transport, makes one for the stored choice (a serial port for
// codes 0 and 1, a Bluetooth socket, connected at once, for code 2) and
// opens it, then lets the line settle for 300 ms. kLinkConnected,
// kLinkNotOpened, or kLinkNoTransport when no transport could be made.
uint8_t LinkConnect(Link& link);

// Closes and destroys the transport, if there is one.
void LinkClose(Link& link);

// The connection as a user reads it in a message: "COM1 (/dev/ttyUSB0)" for
// a serial port, "Bluetooth (00:11:22:33:44:55)" for a socket.
std::string DescribeConnection(const ConnectionChoice& choice);

// CMD_PING with a 1000 ms answer time-out and two sends.
uint8_t PingVci(Link& link);

// CMD_RESET; once answered, waits 600 ms and pings (800 ms, one send) until
// one answers, at most 11 times. Returns the reset's status: whether the VCI
// came back is not reported.
uint8_t ResetVci(Link& link);

// CMD_SET_MODE with two sends, then the mode's settle time: mode 0 waits
// 500 ms and pings, mode 1 none, modes 2 to 4 wait 100 ms, higher ones 200 ms.
uint8_t SetVciMode(Link& link, uint8_t mode);

// CMD_STATE with `sends` sends. `state` is the answer's first data byte, or
// 3 when the answer failed or had no data; state 0 means ready. The rest of
// the data goes into `text` (kStateTextSize bytes, or null), terminated.
uint8_t QueryVciState(Link& link, uint32_t& state, char* text, int sends);

}  // namespace tarvik
