// Drives the simulator's J2534 engine directly: requests written byte for
// byte in the wire format, answers read back field by field, and the
// engine's clock moved by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/api/j2534.h"
#include "tests/support/manual_engine_clock.h"
#include "tests/support/recording_carriage.h"
#include "tools/vci_sim/j2534_engine.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::testing {

// Reads an answer payload front to back; a read past its end fails the test.
class AnswerReader {
 public:
  // Keeps its own copy of the bytes, so a reader may outlive the answer it was made from.
  explicit AnswerReader(Bytes answer) : answer_(std::move(answer)) {}
  // Words are big-endian: 00 00 07 E8 reads as 0x7E8. A read past the end records a failure that
  // does not stop the test, returns 0xDEADBEEF and leaves the offset where it was.
  uint32_t U32() {
    if (offset_ + 4 > answer_.size()) {
      ADD_FAILURE() << "answer ends at " << answer_.size();
      return 0xDEADBEEF;
    }
    const uint8_t* p = answer_.data() + offset_;
    offset_ += 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  // Gives all n bytes or none: when too few are left, it returns an empty result and does not move
  // on.
  Bytes Raw(size_t n) {
    if (offset_ + n > answer_.size()) {
      ADD_FAILURE() << "answer ends at " << answer_.size();
      return {};
    }
    Bytes out(answer_.begin() + offset_, answer_.begin() + offset_ + n);
    offset_ += n;
    return out;
  }
  // The order of these reads is the wire layout. The size comes before the extra data index but
  // belongs to the bytes after it, so it is kept until Raw needs it. Each field is a statement of
  // its own because every read moves the offset.
  vcisim::WireMessage Message() {
    vcisim::WireMessage m;
    m.protocol = U32();
    m.rx_status = U32();
    m.tx_flags = U32();
    m.timestamp = U32();
    const uint32_t size = U32();
    m.extra_data_index = U32();
    m.data = Raw(size);
    return m;
  }
  size_t Remaining() const { return answer_.size() - offset_; }

 private:
  Bytes answer_;
  size_t offset_ = 0;
};

// Request payloads, opcode first.
inline Bytes ConnectRequest(uint32_t protocol, uint32_t flags, uint32_t rate) {
  return PayloadBuilder().U8(3).U32(protocol).U32(flags).U32(rate);
}
inline Bytes ReadRequest(uint32_t channel, uint32_t count, uint32_t timeout_ms) {
  return PayloadBuilder().U8(5).U32(channel).U32(count).U32(timeout_ms);
}
inline Bytes WriteRequest(uint32_t channel, uint32_t timeout_ms, uint32_t protocol, const Bytes& data,
                          uint32_t tx_flags = 0) {
  // The 1 after the channel is the number of messages that follow. In Message, the two zeros are
  // the receive status and the timestamp.
  return PayloadBuilder().U8(6).U32(channel).U32(1).U32(timeout_ms).Message(protocol, 0, tx_flags, 0, data);
}
inline Bytes SetConfigRequest(uint32_t channel, std::vector<std::pair<uint32_t, uint32_t>> pairs) {
  PayloadBuilder b;
  // The pair count goes ahead of the pairs and has to match them.
  b.U8(14).U32(channel).U32(SET_CONFIG).U32(static_cast<uint32_t>(pairs.size()));
  for (const auto& [parameter, value] : pairs) b.U32(parameter).U32(value);
  return b;
}
// For ioctls without input, such as clearing a buffer; others append their input after the ioctl
// number.
inline Bytes IoctlRequest(uint32_t channel, uint32_t ioctl) { return PayloadBuilder().U8(14).U32(channel).U32(ioctl); }
// A CAN identifier as the four bytes that lead a message's data.
inline Bytes IdBytes(uint32_t id) {
  // Most significant byte first: 0x18DAF110 becomes 18 DA F1 10, and 0x7E8 becomes 00 00 07 E8.
  return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id)};
}
// Carries three messages in a fixed order: mask, pattern, flow control. rx_id is the identifier
// the ECU answers with, tx_id the one requests are written to. For 29-bit identifiers, pass
// CAN_29BIT_ID in tx_flags.
inline Bytes FlowControlFilterRequest(uint32_t channel, uint32_t rx_id, uint32_t tx_id, uint32_t tx_flags = 0) {
  return PayloadBuilder()
      .U8(9)
      .U32(channel)
      .U32(FLOW_CONTROL_FILTER)
      .Message(ISO15765, 0, tx_flags, 0, {0xFF, 0xFF, 0xFF, 0xFF})
      .Message(ISO15765, 0, tx_flags, 0, IdBytes(rx_id))
      .Message(ISO15765, 0, tx_flags, 0, IdBytes(tx_id));
}

// A test must call Start before anything else here, since engine_ is null until then.
class EngineTest : public ::testing::Test {
 protected:
  // A second call replaces the engine, and its channels with it, but the clock runs on. Tests that
  // start several engines therefore measure from a time they note themselves.
  void Start(vcisim::EngineOptions options = {}) {
    engine_ = std::make_unique<vcisim::J2534Engine>(clock_, std::move(options));
  }

  // Sends a request and fetches its answer, which must be ready at once.
  AnswerReader Call(const Bytes& request) {
    engine_->Accept(request);
    std::optional<Bytes> answer = engine_->Answer();
    if (!answer) {
      ADD_FAILURE() << "answer not ready";
      return AnswerReader({});
    }
    return AnswerReader(*answer);
  }
  // Looks at the status word alone; whatever follows it in the answer is dropped.
  uint32_t Status(const Bytes& request) { return Call(request).U32(); }
  std::optional<Bytes> Poll() { return engine_->Answer(); }

  // The channel ID follows the status word.
  uint32_t Connect(uint32_t protocol, uint32_t flags = 0, uint32_t rate = 500000) {
    AnswerReader answer = Call(ConnectRequest(protocol, flags, rate));
    EXPECT_EQ(answer.U32(), STATUS_NOERROR);
    return answer.U32();
  }

  // Reads what the channel holds now (time-out 0).
  std::vector<vcisim::WireMessage> ReadAll(uint32_t channel) {
    AnswerReader answer = Call(ReadRequest(channel, 100, 0));
    std::vector<vcisim::WireMessage> messages;
    // Any other status, such as ERR_BUFFER_EMPTY, yields an empty list, so an empty result does
    // not say why there was nothing.
    if (answer.U32() != STATUS_NOERROR) return messages;
    for (uint32_t n = answer.U32(); n > 0; --n) {
      messages.push_back(answer.Message());
      EXPECT_EQ(messages.back().extra_data_index, messages.back().data.size())
          << "a received message without extra data has its ExtraDataIndex at DataSize";
    }
    return messages;
  }

  std::string LastError() {
    AnswerReader answer = Call({13});
    answer.U32();
    const Bytes text = answer.Raw(answer.Remaining());
    // Leaves out the final byte of the text. The test for empty keeps end() - 1 from being formed
    // on an empty range.
    return text.empty() ? std::string() : std::string(text.begin(), text.end() - 1);
  }

  // Declared before the engine, which is built on it, so that it is destroyed after it.
  ManualEngineClock clock_;
  std::unique_ptr<vcisim::J2534Engine> engine_;
};

}  // namespace tarvik::testing
