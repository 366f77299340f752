// A carriage double for the RPC bodies: keeps every request payload and the
// capacity each answer was fetched with, serves canned answers in order, and
// keeps the carriage's rule that an answer longer than the capacity is
// stored only up to it and fails. Also builders for payloads and messages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "driver/api/j2534.h"
#include "driver/rpc/rpc_carriage.h"

namespace tarvik::testing {

using Bytes = std::vector<uint8_t>;

class RecordingCarriage : public RpcCarriage {
 public:
  uint8_t RpcSendPayload(uint16_t length, const uint8_t* payload) override {
    requests.emplace_back(payload, payload + length);
    return send_status;
  }

  uint8_t RpcReceivePayload(uint8_t* buffer, uint16_t capacity, uint16_t& received,
                            uint32_t call_timeout_ms) override {
    capacities.push_back(capacity);
    call_timeouts.push_back(call_timeout_ms);
    received = 0;
    if (receive_status != 0) return receive_status;
    Bytes answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    received = static_cast<uint16_t>(std::min<size_t>(answer.size(), capacity));
    if (received != 0) std::memcpy(buffer, answer.data(), received);
    return answer.size() > capacity ? 0xFF : 0;
  }

  std::vector<Bytes> requests;
  std::vector<uint16_t> capacities;
  std::vector<uint32_t> call_timeouts;
  std::deque<Bytes> answers;
  uint8_t send_status = 0;
  uint8_t receive_status = 0;
};

// Builds a payload: big-endian 32-bit fields, raw bytes and messages.
class PayloadBuilder {
 public:
  PayloadBuilder& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  PayloadBuilder& U32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  PayloadBuilder& Raw(const Bytes& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  // A message in its wire form: six header fields then the data.
  PayloadBuilder& Message(uint32_t protocol, uint32_t rx_status, uint32_t tx_flags, uint32_t timestamp,
                          const Bytes& data, uint32_t extra_data_index = 0) {
    U32(protocol).U32(rx_status).U32(tx_flags).U32(timestamp).U32(static_cast<uint32_t>(data.size()));
    return U32(extra_data_index).Raw(data);
  }
  Bytes Build() const { return bytes_; }
  operator Bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline PASSTHRU_MSG MakeMessage(PT_ULONG protocol, std::initializer_list<uint8_t> data, PT_ULONG tx_flags = 0) {
  PASSTHRU_MSG message{};
  message.ProtocolID = protocol;
  message.TxFlags = tx_flags;
  message.DataSize = data.size();
  std::copy(data.begin(), data.end(), message.Data);
  return message;
}

}  // namespace tarvik::testing
