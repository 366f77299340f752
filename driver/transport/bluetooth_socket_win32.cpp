// RFCOMM through Winsock 2.2: a stream socket of the Bluetooth address
// family (AF_BTH) connected to the VCI's serial-port service class with
// port 0, so that the system finds the service's RFCOMM channel itself.
// Every successful WSAStartup is matched by one WSACleanup, made when the
// socket is closed (or at once when the connect fails).
#include "driver/transport/bluetooth_socket.h"

#include <winsock2.h>
#include <ws2bth.h>

namespace tarvik {
namespace {

// {00001101-0000-1000-8000-00805F9B34FB}, the serial-port service class.
constexpr GUID kSerialPortService = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

SOCKET AsSocket(SocketHandle socket) { return static_cast<SOCKET>(socket); }

}  // namespace

SocketHandle ConnectRfcomm(uint64_t address) {
  if (address == 0) return kNoSocket;
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return kNoSocket;
  const SOCKET socket = ::socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (socket == INVALID_SOCKET) {
    ::WSACleanup();
    return kNoSocket;
  }
  SOCKADDR_BTH target{};
  target.addressFamily = AF_BTH;
  target.btAddr = address;  // the 48-bit address as a number, first byte most significant
  target.serviceClassId = kSerialPortService;
  target.port = 0;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    ::closesocket(socket);
    ::WSACleanup();
    return kNoSocket;
  }
  return static_cast<SocketHandle>(socket);
}

bool SocketReadable(SocketHandle socket, int ms) {
  WSAPOLLFD entry{};
  entry.fd = AsSocket(socket);
  entry.events = POLLRDNORM;
  return ::WSAPoll(&entry, 1, ms) > 0;
}

long SocketReceive(SocketHandle socket, uint8_t* buffer, size_t n) {
  const int want = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
  const int got = ::recv(AsSocket(socket), reinterpret_cast<char*>(buffer), want, 0);
  return got == SOCKET_ERROR ? -1 : got;
}

long SocketSend(SocketHandle socket, const uint8_t* bytes, size_t n) {
  const int want = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
  const int sent = ::send(AsSocket(socket), reinterpret_cast<const char*>(bytes), want, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

void SocketShutdown(SocketHandle socket) { ::shutdown(AsSocket(socket), SD_BOTH); }

void SocketClose(SocketHandle socket) {
  ::closesocket(AsSocket(socket));
  ::WSACleanup();
}

}  // namespace tarvik
