// The Bluetooth LinkTransport: an RFCOMM socket straight to the VCI's
// serial-port service. A receiver thread takes whatever arrives into a
// 2048-byte RxRing, from which Read serves without waiting, so the link
// layer reads a socket exactly as it reads a serial port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "driver/transport/bluetooth_socket.h"
#include "driver/transport/link_transport.h"
#include "driver/transport/rx_ring.h"

namespace tarvik {

// Six two-digit hexadecimal numbers separated by colons (either case), the
// first most significant: "00:11:22:33:44:55" is 0x001122334455. 0 when the
// text does not hold six of them.
uint64_t ParseBtAddress(std::string_view text);

class BluetoothTransport final : public LinkTransport {
 public:
  // Makes the connected socket for an address; the system's RFCOMM connect
  // unless a test hands in one end of a socket pair.
  using Connector = std::function<SocketHandle(uint64_t address)>;

  // `address_text` is "(" + address + ")". Connects at once (IsOpen tells
  // whether that worked), then starts the receiver as Open does. A text
  // that does not parse connects nowhere.
  explicit BluetoothTransport(std::string_view address_text, Connector connect = ConnectRfcomm);
  // Stops the receiver, waits for it to end and closes the socket.
  ~BluetoothTransport() override;

  // Starts the receiver unless it is running (after waiting for the end of
  // one that Close stopped). Always true, also without a connection: the
  // receiver then ends at once and every exchange finds no answer.
  bool Open() override;
  size_t Read(uint8_t* buffer, size_t n) override;
  // One send; -1 on a socket error, after which the socket is shut and
  // every later send fails too.
  long Write(const uint8_t* bytes, size_t n) override;
  // Tells the receiver to stop; it ends after its current receive.
  bool Close() override;
  // Whether the socket connected.
  bool IsOpen() const override;
  bool WaitForInput(uint32_t ms) override;

  // Whether the receiver thread is still taking bytes off the socket. It
  // ends on Close, or after 100 receives in a row that brought nothing (the
  // VCI closed the connection or the socket failed).
  bool ReceiverRunning() const { return receiver_running_.load(); }

 private:
  void ReceiveLoop();
  void StopReceiver();

  SocketHandle socket_ = kNoSocket;
  bool connected_ = false;
  std::atomic<bool> run_{false};
  std::atomic<bool> receiver_running_{false};
  std::atomic<bool> send_failed_{false};
  std::thread receiver_;
  RxRing ring_;
};

}  // namespace tarvik
