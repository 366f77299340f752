// The Bluetooth transport over a socket pair standing in for the RFCOMM
// socket: address parsing, connecting, the receiver filling the ring, reads
// and writes, a peer that closes, and restarting the receiver.

#include "driver/transport/bluetooth_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tarvik {
namespace {

// Checks the address parser on its own, then runs the transport against SocketPairPeer, whose
// Connector hands over one end of a socket pair and notes each address asked for. What the peer
// sends is taken in by the transport's receiver and kept in a ring until Read drains it, while
// Write goes out to the peer's Receive. The receiver works alongside the test, so tests that look
// at its end state first call AwaitReceiverEnd. Each test declares the peer before the transport,
// since the connector holds a pointer to it.
TEST(ParseBtAddress, Table) {
  struct Case {
    const char* text;
    uint64_t address;
  } cases[] = {
      {"00:11:22:33:44:55", 0x001122334455},
      {"aB:cD:eF:01:23:45", 0xABCDEF012345},
      {"00:00:00:00:00:00", 0},
      {"00:11:22:33:44", 0},
      {"00-11-22-33-44-55", 0},
      {"00:11:22:33:44:5G", 0},
      {":::::", 0},
      {"", 0},
  };
  // Malformed text and the all-zero address both give 0, so 0 serves as "no address"; a bad last
  // digit such as 5G discards the good ones before it.
  for (const Case& c : cases) EXPECT_EQ(ParseBtAddress(c.text), c.address) << c.text;
}

// One end of a socket pair handed to the transport as its connected socket;
// the test plays the VCI on the other end.
class SocketPairPeer {
 public:
  SocketPairPeer() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    transport_end_ = ends[0];
    peer_ = ends[1];
  }
  ~SocketPairPeer() { ClosePeer(); }

  BluetoothTransport::Connector Connector() {
    // Captures `this`, so the peer has to outlive every call. Each call returns the same
    // descriptor, as there is only one pair.
    return [this](uint64_t address) {
      connected_to_.push_back(address);
      return static_cast<SocketHandle>(transport_end_);
    };
  }
  void Send(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a send to a closed end into an error return; a SIGPIPE would kill the
    // whole test program.
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  std::vector<uint8_t> Receive(size_t n) {
    std::vector<uint8_t> got(n);
    size_t done = 0;
    // A stream socket keeps no message boundaries, so one write may arrive in pieces. The loop
    // blocks until `n` bytes are in, and a close or an error leaves the result short.
    while (done < n) {
      const ssize_t r = ::recv(peer_, got.data() + done, n - done, 0);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    got.resize(done);
    return got;
  }
  void ClosePeer() {
    if (peer_ >= 0) ::close(peer_);
    // Lets the destructor run after an explicit ClosePeer without closing a descriptor number that
    // may be in use again.
    peer_ = -1;
  }
  const std::vector<uint64_t>& ConnectedTo() const { return connected_to_; }

 private:
  int transport_end_ = -1;
  int peer_ = -1;
  std::vector<uint64_t> connected_to_;
};

// Reads until `n` bytes came or the transport has waited long in vain.
std::vector<uint8_t> ReadBytes(BluetoothTransport& transport, size_t n) {
  std::vector<uint8_t> got;
  uint8_t chunk[4096];
  // The 5000 ms limit applies to each wait afresh, not to the whole read.
  while (got.size() < n && transport.WaitForInput(5000)) {
    const size_t r = transport.Read(chunk, std::min(sizeof chunk, n - got.size()));
    got.insert(got.end(), chunk, chunk + r);
  }
  return got;
}

// Gives up silently after ten seconds, so callers check ReceiverRunning afterwards.
void AwaitReceiverEnd(const BluetoothTransport& transport) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (transport.ReceiverRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(BluetoothTransport, ConnectsToTheParsedAddressAndCarriesBytesBothWays) {
  SocketPairPeer peer;
  BluetoothTransport transport("(00:11:22:33:44:55)", peer.Connector());
  EXPECT_EQ(peer.ConnectedTo(), std::vector<uint64_t>{0x001122334455});
  EXPECT_TRUE(transport.IsOpen());
  EXPECT_TRUE(transport.ReceiverRunning());
  EXPECT_TRUE(transport.Open()) << "a running receiver is left as it is";

  const std::vector<uint8_t> request = {0x02, 0x10, 0x00, 0x10, 0x03};
  EXPECT_EQ(transport.Write(request.data(), request.size()), 5);
  EXPECT_EQ(peer.Receive(5), request);
  const std::vector<uint8_t> answer = {0x02, 0x10, 0x00, 0x00, 0x00, 0x10, 0x03};
  peer.Send(answer);
  EXPECT_EQ(ReadBytes(transport, answer.size()), answer);
  uint8_t none[4];
  EXPECT_EQ(transport.Read(none, sizeof none), 0u) << "an empty ring reads nothing at once";
}

TEST(BluetoothTransport, DefaultAddressConnectsNowhere) {
  SocketPairPeer peer;
  BluetoothTransport transport("(00:00:00:00:00:00)", peer.Connector());
  EXPECT_TRUE(peer.ConnectedTo().empty());
  EXPECT_FALSE(transport.IsOpen());
  // Open answers true although nothing is connected; IsOpen is what tells the two apart.
  EXPECT_TRUE(transport.Open());
  AwaitReceiverEnd(transport);
  EXPECT_FALSE(transport.ReceiverRunning()) << "no socket: the receiver ends at once";
  EXPECT_FALSE(transport.WaitForInput(60000)) << "returns at once when not connected";
  const uint8_t byte = 0;
  EXPECT_EQ(transport.Write(&byte, 1), -1);
}

TEST(BluetoothTransport, RingKeepsTheNewest2048BytesUntilRead) {
  SocketPairPeer peer;
  BluetoothTransport transport("(00:11:22:33:44:55)", peer.Connector());
  std::vector<uint8_t> all;
  for (int block = 0; block < 6; ++block) {
    std::vector<uint8_t> bytes(500);
    // Counting on from all.size() makes the six blocks one stream. The pattern repeats every 251
    // bytes, which does not divide 2048, so a shifted result would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((all.size() + i) * 7 % 251);
    peer.Send(bytes);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  // The peer closing ends the receiver once it has taken everything sent.
  peer.ClosePeer();
  AwaitReceiverEnd(transport);
  ASSERT_FALSE(transport.ReceiverRunning()) << "100 empty receives end the receiver";
  // Room for all 3000 bytes, so the limit of 2048 comes from the ring: the oldest 952 are gone.
  std::vector<uint8_t> got(3000);
  got.resize(transport.Read(got.data(), got.size()));
  EXPECT_EQ(got, std::vector<uint8_t>(all.end() - 2048, all.end()));
}

TEST(BluetoothTransport, SendErrorAnswersMinusOneFromThenOn) {
  SocketPairPeer peer;
  BluetoothTransport transport("(00:11:22:33:44:55)", peer.Connector());
  // A local stream socket reports the closed peer on the next send, so the first Write already
  // fails.
  peer.ClosePeer();
  const uint8_t byte = 0x10;
  EXPECT_EQ(transport.Write(&byte, 1), -1);
  EXPECT_EQ(transport.Write(&byte, 1), -1);
}

TEST(BluetoothTransport, CloseThenOpenStartsAFreshReceiver) {
  SocketPairPeer peer;
  BluetoothTransport transport("(00:11:22:33:44:55)", peer.Connector());
  EXPECT_TRUE(transport.Close());
  AwaitReceiverEnd(transport);
  EXPECT_FALSE(transport.ReceiverRunning()) << "Close ends the receiver";
  EXPECT_TRUE(transport.Open());
  EXPECT_TRUE(transport.ReceiverRunning());
  // These bytes can only arrive if Close left the socket itself open, since the peer has no second
  // pair to offer.
  peer.Send({1, 2, 3});
  EXPECT_EQ(ReadBytes(transport, 3), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tarvik
