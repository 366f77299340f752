// The link to the VCI: one request frame out, one answer frame back, with the
// retry, repeat and polling rules, and the accessors every device command
// talks through. One Link serves the process (the library drives one VCI at a
// time); it runs on the caller's thread and takes no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "driver/link/link_frame.h"
#include "driver/link/link_status.h"
#include "driver/transport/link_transport.h"

namespace tarvik {

constexpr size_t kAnswerBufferSize = 2048;
constexpr uint32_t kDefaultAnswerTimeoutMs = 7000;
constexpr uint32_t kWrongEchoRewaitMs = 500;
constexpr uint32_t kLinkBusyWaitMs = 500;
// Input still waiting before a request is sent is dropped, this much at once.
constexpr size_t kStaleInputDiscard = 1031;

using AnswerBuffer = std::array<uint8_t, kAnswerBufferSize>;

// How the VCI is reached, as the connection settings chose it.
struct ConnectionChoice {
  uint16_t port_number = 0;       // the n of COM<n>
  uint32_t connection_code = 0;   // 0 serial, 1 serial port of the KL50 adapter, 2 Bluetooth
  uint32_t device_family_code = 0;
  std::string bt_address;         // for Bluetooth
};

// What an accessor returns. `data` points into the answer buffer and stays
// valid until the next exchange; it is null, and `length` 0, for any status
// other than LINK_OK and LINK_ACCEPTED.
struct LinkAnswer {
  uint8_t status = LINK_NO_ANSWER;
  const uint8_t* data = nullptr;
  uint16_t length = 0;
};

class Link {
 public:
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The process's link.
  static Link& Instance();

  // The transport the link owns. Detaching hands it back unclosed.
  void AttachTransport(std::unique_ptr<LinkTransport> transport);
  std::unique_ptr<LinkTransport> DetachTransport();
  LinkTransport* Transport() const { return transport_.get(); }

  // The connection the next transport is made for.
  void SetConnectionChoice(ConnectionChoice choice) { choice_ = std::move(choice); }
  const ConnectionChoice& Choice() const { return choice_; }

  void SetAnswerCapacity(uint16_t capacity) { answer_capacity_ = capacity; }
  uint16_t AnswerCapacity() const { return answer_capacity_; }
  // A command may lower the answer time-out for one exchange; every accessor
  // sets it back to kDefaultAnswerTimeoutMs when it returns.
  void SetAnswerTimeoutMs(uint32_t ms) { answer_timeout_ms_ = ms; }
  uint32_t AnswerTimeoutMs() const { return answer_timeout_ms_; }
  bool LinkBusy() const { return link_busy_; }
  // The body of the last answer (echo, status, length bytes, data) and how
  // many of its bytes the last answer stored.
  const AnswerBuffer& Answer() const { return answer_buffer_; }
  size_t AnswerStored() const { return answer_stored_; }

  // Frames. `data` holds `n` bytes (null means none). The short frame takes
  // n modulo 256. Both return what the transport's Write returned, or -1 when
  // nothing was written (no transport, or a long request too big to frame).
  long SendShortFrame(uint8_t command, const uint8_t* data, size_t n);
  long SendLongFrame(uint8_t command, const uint8_t* data, size_t n);

  // Parses one answer frame for `command`; returns its status or a link status.
  uint8_t ReceiveAnswer(uint8_t command);

  // A short request, sent up to `sends` times while it gets no answer, with a
  // repeat request after each missing answer (except for CMD_PING,
  // CMD_SET_MODE and CMD_RESET).
  uint8_t ExchangeShort(uint8_t command, const uint8_t* data, size_t n, int sends);
  // A long request, sent up to three times while it gets no answer.
  uint8_t ExchangeLong(uint8_t command, const uint8_t* data, size_t n);

  LinkAnswer Command(uint8_t command, const uint8_t* data, size_t n, int sends);
  LinkAnswer CommandWide(uint8_t command, const uint8_t* data, size_t n);
  LinkAnswer CommandLong(uint8_t command, const uint8_t* data, size_t n);
  LinkAnswer CommandLongWide(uint8_t command, const uint8_t* data, size_t n);
  // A command whose result comes later: polls with CMD_POLL until the VCI
  // reports the result (returned as the answer's data) or a failure.
  LinkAnswer ExchangePending(uint8_t command, const uint8_t* data, size_t n);

 private:
  void DiscardStaleInput();
  // ReceiveAnswer once more with the short re-wait time-out, after an answer
  // that was meant for another command.
  uint8_t ReceiveAfterWrongEcho(uint8_t command);
  // The accessor's result: `declared` data bytes from `offset` on, never
  // more than the last answer actually stored there.
  LinkAnswer MakeAnswer(uint8_t status, size_t offset, size_t declared);

  std::unique_ptr<LinkTransport> transport_;
  ConnectionChoice choice_;
  AnswerBuffer answer_buffer_{};
  size_t answer_stored_ = 0;
  uint16_t answer_capacity_ = kAnswerBufferSize;
  FrameBuffer frame_buffer_{};
  uint32_t answer_timeout_ms_ = kDefaultAnswerTimeoutMs;
  bool link_busy_ = false;
};

}  // namespace tarvik
