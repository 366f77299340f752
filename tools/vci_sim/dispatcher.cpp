// Command dispatch of the simulated device and the Reply helpers handlers use.

#include "tools/vci_sim/dispatcher.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarvik::vcisim {
namespace {

// Polled status the library reads as "no valid answer".
constexpr uint8_t kPollNothingPending = 0x71;
// Answers a command whose handler returned poll steps; the outcome then comes through CMD_POLL.
constexpr uint8_t kStatusAccepted = 0x01;

}  // namespace

Reply Reply::Ok(std::vector<uint8_t> data) { return Reply{0, std::move(data), {}}; }

Reply Reply::Status(uint8_t status) { return Reply{status, {}, {}}; }

// An empty list of steps makes the same reply as Ok without data, so nothing becomes pending.
Reply Reply::Pending(std::vector<PollStep> steps) { return Reply{0, {}, std::move(steps)}; }

// These two are ordinary table entries, which SetHandler can replace or remove.
Dispatcher::Dispatcher() {
  handlers_[kCmdPing] = [](const Request&) { return Reply::Ok(); };
  handlers_[kCmdLinkTest] = [](const Request& request) { return Reply::Ok(request.data); };
}

void Dispatcher::SetHandler(uint8_t command, Handler handler) {
  if (command == kCmdPoll || command == kCmdRepeat) {
    throw std::invalid_argument("CMD_POLL and CMD_REPEAT are built into the simulator");
  }
  std::lock_guard lock(mutex_);
  if (handler) {
    handlers_[command] = std::move(handler);
  } else {
    handlers_.erase(command);
  }
}

Answer Dispatcher::Dispatch(const Request& request) {
  if (request.command == kCmdPoll) return Poll();
  // Done before the lookup, so even an unknown command ends the pending one.
  pending_.clear();
  next_step_ = 0;
  // Working on a copy lets a handler replace or remove its own entry while it runs.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(request.command);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return Answer{request.command, kStatusUnknownCommand, {}};
  Reply reply = handler(request);
  if (!reply.pending.empty()) {
    pending_ = std::move(reply.pending);
    return Answer{request.command, kStatusAccepted, {}};
  }
  // A non-zero status goes out without the reply's data.
  if (reply.status != 0) return Answer{request.command, reply.status, {}};
  return Answer{request.command, 0, std::move(reply.data)};
}

Answer Dispatcher::Poll() {
  if (pending_.empty()) return Answer{kCmdPoll, 0, {0x00, kPollNothingPending}};
  // The last step repeats: with two steps the polls give step 0, step 1, step 1 and so on, as
  // next_step_ stops at 2 and the index at 1.
  const PollStep& step = pending_[std::min(next_step_, pending_.size() - 1)];
  if (next_step_ < pending_.size()) ++next_step_;
  std::vector<uint8_t> data{0x00, step.status};
  data.insert(data.end(), step.payload.begin(), step.payload.end());
  return Answer{kCmdPoll, 0, std::move(data)};
}

}  // namespace tarvik::vcisim
