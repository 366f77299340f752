// Exchanges with their retry and repeat rules, and the accessors through
// which device commands read the answer.

#include <algorithm>

#include "driver/link/link.h"
#include "driver/link/link_trace.h"
#include "driver/transport/timing.h"

namespace tarvik {
namespace {

constexpr int kLongSends = 3;

// After a reset or a mode change the VCI may be restarting, and the ping is
// what finds out whether it is back: a repeat request would only add delay.
bool MayRepeat(uint8_t command) { return command != CMD_PING && command != CMD_SET_MODE && command != CMD_RESET; }

uint8_t NoWrongEcho(uint8_t status) { return status == LINK_WRONG_ECHO ? LINK_NO_ANSWER : status; }

}  // namespace

uint8_t Link::ExchangeShort(uint8_t command, const uint8_t* data, size_t n, int sends) {
  // A window message handled while we wait may call in again on this thread.
  if (link_busy_) Wait(kLinkBusyWaitMs);
  link_busy_ = true;
  bool wrong_echo = false;
  uint8_t status = LINK_NO_ANSWER;
  // Only a missing answer is worth another send; 0xFD and 0xFE end it too.
  for (int send = 0; send < sends && status == LINK_NO_ANSWER; ++send) {
    SendShortFrame(command, data, n);
    PumpMessages();
    status = ReceiveAnswer(command);
    if (status != LINK_OK && status != LINK_ACCEPTED) {
      LinkTrace("COMMAND %02X STATUS %02X", unsigned{command}, unsigned{status});
    }
    if (status == LINK_WRONG_ECHO) {
      wrong_echo = true;
      status = NoWrongEcho(ReceiveAfterWrongEcho(command));
    }
    if (status == LINK_NO_ANSWER && MayRepeat(command)) {
      SendShortFrame(CMD_REPEAT, nullptr, 0);
      status = ReceiveAnswer(command);
      LinkTrace("REPEATE COMMAND %02X STATUS %02X", unsigned{command}, unsigned{status});
      status = NoWrongEcho(status);
    }
  }
  PumpMessages();
  link_busy_ = false;
  if (wrong_echo) {
    LinkTrace(status == LINK_OK ? "FIXCOMMAND PENDING %02X STATUS %02X retry %d"
                                : "TODO: COMMAND PENDING %02X STATUS %02X retry %d",
              unsigned{command}, unsigned{status}, sends);
  }
  return status;
}

uint8_t Link::ExchangeLong(uint8_t command, const uint8_t* data, size_t n) {
  answer_timeout_ms_ = kDefaultAnswerTimeoutMs;
  if (n > kMaxLongFrameData) return LINK_NO_ANSWER;
  uint8_t status = LINK_NO_ANSWER;
  for (int send = 0; send < kLongSends && status == LINK_NO_ANSWER; ++send) {
    SendLongFrame(command, data, n);
    status = ReceiveAnswer(command);
    if (status == LINK_WRONG_ECHO) status = NoWrongEcho(ReceiveAfterWrongEcho(command));
  }
  return status;
}

LinkAnswer Link::MakeAnswer(uint8_t status, size_t offset, size_t declared) {
  answer_timeout_ms_ = kDefaultAnswerTimeoutMs;
  if (status != LINK_OK && status != LINK_ACCEPTED) return LinkAnswer{status, nullptr, 0};
  // The length bytes are the VCI's word; what was stored is the bound (an
  // answer without a two-byte length read as one would claim far more).
  const size_t present = answer_stored_ > offset ? answer_stored_ - offset : 0;
  return LinkAnswer{status, answer_buffer_.data() + offset, static_cast<uint16_t>(std::min(declared, present))};
}

LinkAnswer Link::Command(uint8_t command, const uint8_t* data, size_t n, int sends) {
  const uint8_t status = ExchangeShort(command, data, n, sends);
  return MakeAnswer(status, 3, answer_buffer_[2]);
}

LinkAnswer Link::CommandWide(uint8_t command, const uint8_t* data, size_t n) {
  const uint8_t status = ExchangeShort(command, data, n, 1);
  return MakeAnswer(status, 4, answer_buffer_[2] + 256 * size_t{answer_buffer_[3]});
}

LinkAnswer Link::CommandLong(uint8_t command, const uint8_t* data, size_t n) {
  const uint8_t status = ExchangeLong(command, data, n);
  return MakeAnswer(status, 3, answer_buffer_[2]);
}

LinkAnswer Link::CommandLongWide(uint8_t command, const uint8_t* data, size_t n) {
  const uint8_t status = ExchangeLong(command, data, n);
  return MakeAnswer(status, 4, answer_buffer_[2] + 256 * size_t{answer_buffer_[3]});
}

}  // namespace tarvik
