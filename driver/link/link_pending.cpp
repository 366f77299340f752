// Commands whose result comes later: the request is accepted at once and the
// result is fetched by polling, paced so a slow VCI is not flooded.

#include "driver/link/link.h"
#include "driver/transport/timing.h"

namespace tarvik {
namespace {

constexpr uint32_t kSlowCommandPaceMs = 200;

// Two commands are known to run long: each of their polls waits longer.
bool IsSlowCommand(uint8_t command) { return command == 0x20 || command == CMD_IMAGE_COMMIT; }

// The longer a command has been running, the less often it is polled.
uint32_t PollPaceMs(unsigned polls) {
  if (polls > 40) return 200;
  if (polls > 20) return 100;
  if (polls > 4) return 50;
  return 0;
}

// Statuses with which the VCI reports progress or an event: keep polling.
bool IsProgress(uint8_t polled) {
  return (polled >= 1 && polled <= 22) || polled == 24 || polled == 25 || polled == 39;
}

bool IsPollFailure(uint8_t status) { return status == 0xFA || status == LINK_POLL_FAILED || status == 0xFF; }

}  // namespace

LinkAnswer Link::ExchangePending(uint8_t command, const uint8_t* data, size_t n) {
  const LinkAnswer accepted = Command(command, data, n, 1);
  if (accepted.status != LINK_OK && accepted.status != LINK_ACCEPTED && accepted.status != LINK_DO_NOT_REPEAT) {
    return LinkAnswer{};
  }
  unsigned polls = 0;
  for (;;) {
    if (IsSlowCommand(command)) WaitFine(kSlowCommandPaceMs);
    if (const uint32_t pace = PollPaceMs(polls); pace > 0) WaitFine(pace);
    ++polls;
    const LinkAnswer poll = Command(CMD_POLL, nullptr, 0, 1);
    // Data byte 1 is the polled status and the result follows it; an answer
    // too short to hold a polled status is no answer.
    uint8_t polled = LINK_NO_ANSWER;
    if (poll.status == LINK_OK && poll.length >= 2) {
      polled = poll.data[1];
    } else if (IsPollFailure(poll.status)) {
      polled = poll.status;
    }
    PumpMessages();
    if (polled == LINK_OK) {
      return LinkAnswer{LINK_OK, poll.data + 2, static_cast<uint16_t>(poll.length - 2)};
    }
    if (IsProgress(polled)) continue;
    return LinkAnswer{IsPollFailure(polled) ? LINK_POLL_FAILED : LINK_NO_ANSWER, nullptr, 0};
  }
}

}  // namespace tarvik
