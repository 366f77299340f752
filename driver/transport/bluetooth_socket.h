// The system side of the Bluetooth transport: an RFCOMM stream socket to a
// VCI's serial-port service, and the few socket operations the transport's
// portable code uses. A socket pair stands in for the RFCOMM socket in tests,
// since every operation but the connect works on any stream socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Connects an RFCOMM socket to the device whose 48-bit address is given
// (most significant byte first as written), on the channel of its
// serial-port service (found by service discovery where the system offers
// it, channel 1 otherwise). kNoSocket when it fails or the system has no
// Bluetooth; never throws.
SocketHandle ConnectRfcomm(uint64_t address);

// Waits at most `ms` milliseconds for the socket to become readable, hung
// up or failed. True when a receive will not block.
bool SocketReadable(SocketHandle socket, int ms);
// One receive of at most `n` bytes: the count, 0 when the peer closed, -1
// on an error.
long SocketReceive(SocketHandle socket, uint8_t* buffer, size_t n);
// One send of `n` bytes: the count sent, -1 on an error (never a signal).
long SocketSend(SocketHandle socket, const uint8_t* bytes, size_t n);
// Ends both directions; a receive in another thread returns at once.
void SocketShutdown(SocketHandle socket);
// Closes the socket; on Windows also ends the use of Windows Sockets that
// ConnectRfcomm began.
void SocketClose(SocketHandle socket);

}  // namespace tarvik
