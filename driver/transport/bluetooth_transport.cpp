#include "driver/transport/bluetooth_transport.h"

#include <array>
#include <system_error>

#include "driver/transport/timing.h"

namespace tarvik {
namespace {

constexpr size_t kReceiveBlock = 512;
constexpr int kReceiveMissLimit = 100;
// How long the receiver waits for the socket before it looks at the run
// flag again; the granularity with which Close takes effect.
constexpr int kRunCheckMs = 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint64_t ParseBtAddress(std::string_view text) {
  uint64_t address = 0;
  size_t pos = 0;
  for (int group = 0; group < 6; ++group) {
    if (group > 0) {
      if (pos >= text.size() || text[pos] != ':') return 0;
      ++pos;
    }
    if (pos + 2 > text.size()) return 0;
    const int high = HexDigit(text[pos]);
    const int low = HexDigit(text[pos + 1]);
    if (high < 0 || low < 0) return 0;
    address = (address << 8) | static_cast<uint64_t>(high * 16 + low);
    pos += 2;
  }
  return address;
}

BluetoothTransport::BluetoothTransport(std::string_view address_text, Connector connect) {
  const uint64_t address = ParseBtAddress(address_text.substr(address_text.empty() ? 0 : 1, 17));
  if (address != 0) socket_ = connect(address);
  connected_ = socket_ != kNoSocket;
  Open();
}

BluetoothTransport::~BluetoothTransport() {
  run_ = false;
  if (socket_ != kNoSocket) SocketShutdown(socket_);
  StopReceiver();
  if (socket_ != kNoSocket) SocketClose(socket_);
  socket_ = kNoSocket;
  connected_ = false;
}

void BluetoothTransport::StopReceiver() {
  if (receiver_.joinable()) receiver_.join();
}

bool BluetoothTransport::Open() {
  if (run_.load()) return true;
  // A receiver told to stop by Close ends within kRunCheckMs; the new one
  // starts only after it has.
  StopReceiver();
  run_ = true;
  receiver_running_ = true;
  try {
    receiver_ = std::thread([this] { ReceiveLoop(); });
  } catch (const std::system_error&) {
    // No receiver: nothing arrives, and every exchange times out.
    receiver_running_ = false;
  }
  return true;
}

void BluetoothTransport::ReceiveLoop() {
  std::array<uint8_t, kReceiveBlock> block;
  int misses = 0;
  while (socket_ != kNoSocket && misses < kReceiveMissLimit && run_.load()) {
    if (!SocketReadable(socket_, kRunCheckMs)) continue;
    const long got = SocketReceive(socket_, block.data(), block.size());
    if (got > 0) {
      ring_.Append(block.data(), static_cast<size_t>(got));
      misses = 0;
    } else {
      ++misses;
    }
  }
  receiver_running_ = false;
  ring_.Wake();
}

size_t BluetoothTransport::Read(uint8_t* buffer, size_t n) { return ring_.Take(buffer, n); }

long BluetoothTransport::Write(const uint8_t* bytes, size_t n) {
  if (socket_ == kNoSocket || send_failed_.load()) return -1;
  const long sent = SocketSend(socket_, bytes, n);
  if (sent < 0) {
    // The descriptor itself stays until destruction: the receiver may still
    // be polling it, and a closed descriptor number could be reused.
    send_failed_ = true;
    SocketShutdown(socket_);
    return -1;
  }
  return sent;
}

bool BluetoothTransport::Close() {
  run_ = false;
  return true;
}

bool BluetoothTransport::IsOpen() const { return connected_; }

bool BluetoothTransport::WaitForInput(uint32_t ms) {
  if (!connected_) return false;
  // With the receiver gone nothing more arrives; the wait still sleeps its
  // time so that a caller looping on it does not spin.
  return ring_.WaitForBytes(ActiveClock().RealMs(ms));
}

}  // namespace tarvik
