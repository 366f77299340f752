// The J2534 engine's request dispatch, channels, messages, filters and
// periodic messages (see j2534_engine.h); IOCTLs and programming voltage
// are in engine_ioctl.cpp.
#include "tools/vci_sim/j2534_engine.h"

#include "driver/api/j2534.h"
#include "tools/vci_sim/obd_services.h"

namespace tarvik::vcisim {
namespace {

// Turns one decoded request at a time into an answer, against channels on simulated buses. Accept
// brings simulated time up to the engine clock, drops the previous call and lets Run pick a
// handler by opcode. The handler either fills answer_ at once or, for reads and for writes with a
// time-out, leaves a check in later_, which Answer runs at each poll until it yields bytes.
// Handlers share channels_ and the last error, which Complete records for GetLastError to report.
// No handler blocks: waiting means that a check compares scheduler time with a deadline.
enum Opcode : uint8_t {
  kConnect = 3,
  kDisconnect = 4,
  kReadMsgs = 5,
  kWriteMsgs = 6,
  kStartPeriodicMsg = 7,
  kStopPeriodicMsg = 8,
  kStartMsgFilter = 9,
  kStopMsgFilter = 10,
  kSetProgrammingVoltage = 11,
  kGetLastError = 13,
  kIoctl = 14,
};

bool IsKLine(uint32_t protocol) { return protocol == ISO9141 || protocol == ISO14230; }

// Every protocol that is not K-line gets the CAN flags, so Connect must have turned away other
// protocols before asking.
uint32_t AllowedFlags(uint32_t protocol) {
  return IsKLine(protocol) ? (ISO9141_NO_CHECKSUM | ISO9141_K_LINE_ONLY) : (CAN_29BIT_ID | CAN_ID_BOTH);
}

}  // namespace

J2534Engine::J2534Engine(EngineClock& clock, EngineOptions options)
    : clock_(clock), options_(options), can_(scheduler_), kline_(scheduler_), ecu_(scheduler_, can_, kline_, options.ecu) {
  // Pacing is set on both buses before the scheduler first runs and before the tester side listens
  // or any broadcast is set up.
  can_.SetPacing(options_.pacing);
  kline_.SetPacing(options_.pacing);
  scheduler_.RunUntil(clock_.Micros());
  // Each frame goes to every open channel, K-line channels included, so telling whether it matters
  // is left to the channel. The listener captures this and reads channels_ at delivery time, which
  // is why channels can come and go without registering again.
  can_.Listen(BusSide::kTester, [this](const BusFrame& frame) {
    for (auto& [id, channel] : channels_) channel->OnCanFrame(frame);
  });
  kline_.Listen(BusSide::kTester, [this](const BusFrame& frame) {
    for (auto& [id, channel] : channels_) channel->OnKLineFrame(frame);
  });
  if (!options_.broadcast.empty()) {
    // Bit rate and live values are passed as callbacks, so they are looked up when asked for, not
    // fixed at construction. Both reach into ecu_, which is declared before broadcaster_ and
    // therefore outlives it. With no server on the ECU the value is empty.
    broadcaster_ = std::make_unique<Broadcaster>(
        scheduler_, can_, [this] { return ecu_.CanBitRate(); },
        [this](uint8_t pid, uint64_t micros) {
          const EcuServer* engine = ecu_.FirstServer();
          return engine == nullptr ? Bytes{} : LiveValue(engine->Settings(), pid, micros);
        },
        options_.broadcast);
  }
}

void J2534Engine::Accept(std::vector<uint8_t> request) {
  // Events due by now must happen before the request acts, or it would see queues and deadlines
  // from an earlier moment.
  scheduler_.RunUntil(clock_.Micros());
  // A new request replaces a pending one: its check is dropped and can no longer answer.
  answer_.reset();
  later_ = nullptr;
  WireReader in(request);
  uint8_t opcode = 0;
  if (!in.U8(opcode)) {
    Finish(ERR_FAILED, "Empty request");
    return;
  }
  Run(opcode, in);
}

std::optional<std::vector<uint8_t>> J2534Engine::Answer() {
  scheduler_.RunUntil(clock_.Micros());
  // The check runs only while there is no answer, and is dropped once it gives one. That matters
  // because a finished read has taken its messages off the queue and must not run twice. The
  // answer itself is kept, so further polls return the same bytes until the next request or the
  // end of the session.
  if (!answer_ && later_) {
    answer_ = later_();
    if (answer_) later_ = nullptr;
  }
  return answer_;
}

void J2534Engine::EndSession() {
  // Due events run first, while the channels they may concern still exist.
  scheduler_.RunUntil(clock_.Micros());
  channels_.clear();
  next_channel_id_ = 1;
  last_error_status_ = 0;
  last_error_text_.clear();
  voltage_pin_ = 0;
  voltage_mv_ = 0;
  answer_.reset();
  later_ = nullptr;
}

void J2534Engine::Run(uint32_t opcode, WireReader& in) {
  switch (opcode) {
    case kConnect:
      return Connect(in);
    case kDisconnect:
      return Disconnect(in);
    case kReadMsgs:
      return ReadMsgs(in);
    case kWriteMsgs:
      return WriteMsgs(in);
    case kStartPeriodicMsg:
      return StartPeriodicMsg(in);
    case kStopPeriodicMsg:
      return StopPeriodicMsg(in);
    case kStartMsgFilter:
      return StartMsgFilter(in);
    case kStopMsgFilter:
      return StopMsgFilter(in);
    case kSetProgrammingVoltage:
      return SetProgrammingVoltage(in);
    case kGetLastError:
      return GetLastError();
    case kIoctl:
      return Ioctl(in);
    default:
      Finish(ERR_NOT_SUPPORTED, "Unknown request " + std::to_string(opcode));
  }
}

// A failure answers with the four status bytes alone and discards whatever is in `out`, so
// handlers can pass a result field without checking the status first.
Bytes J2534Engine::Complete(uint32_t status, const std::string& why, WireWriter out) {
  // The last error describes the last call: a success clears it.
  last_error_status_ = status;
  last_error_text_ = status == STATUS_NOERROR ? std::string() : why;
  if (status != STATUS_NOERROR) return WireWriter().U32(status).Take();
  Bytes tail = out.Take();
  return WireWriter().U32(status).Raw(tail).Take();
}

Bytes J2534Engine::Partial(uint32_t status, const std::string& why, uint32_t count, WireWriter messages) {
  // Called only to record the last error; the bytes it returns are dropped, since a partial result
  // needs its count and messages behind the failing status.
  Complete(status, why);
  Bytes tail = messages.Take();
  return WireWriter().U32(status).U32(count).Raw(tail).Take();
}

void J2534Engine::Malformed(uint32_t opcode) { Finish(ERR_FAILED, "Malformed request " + std::to_string(opcode)); }

Channel* J2534Engine::FindChannel(uint32_t channel_id) {
  const auto found = channels_.find(channel_id);
  return found == channels_.end() ? nullptr : found->second.get();
}

// When this returns false the error answer is already set, so the caller just returns.
bool J2534Engine::ChannelOrFail(uint32_t channel_id, Channel*& channel) {
  channel = FindChannel(channel_id);
  if (channel == nullptr) Finish(ERR_INVALID_CHANNEL_ID, "Invalid channel ID " + std::to_string(channel_id));
  return channel != nullptr;
}

void J2534Engine::TellEcuRates(const Channel& channel) {
  if (IsKLine(channel.Protocol())) {
    ecu_.SetKLineBaudRate(channel.DataRate());
  } else {
    ecu_.SetCanBitRate(channel.DataRate());
  }
}

void J2534Engine::Connect(WireReader& in) {
  uint32_t protocol = 0;
  uint32_t flags = 0;
  uint32_t rate = 0;
  if (!in.U32(protocol) || !in.U32(flags) || !in.U32(rate)) return Malformed(kConnect);
  // Protocols that J2534 defines but this device lacks get a different error from numbers that are
  // no protocol here. The range test covers the four SCI protocols, whose IDs are consecutive.
  if (protocol == J1850VPW || protocol == J1850PWM || (protocol >= SCI_A_ENGINE && protocol <= SCI_B_TRANS)) {
    return Finish(ERR_NOT_SUPPORTED, "Protocol " + std::to_string(protocol) + " is not supported by this VCI");
  }
  if (protocol != CAN && protocol != ISO15765 && !IsKLine(protocol)) {
    return Finish(ERR_INVALID_PROTOCOL_ID, "Invalid protocol ID " + std::to_string(protocol));
  }
  if ((flags & ~AllowedFlags(protocol)) != 0) {
    return Finish(ERR_INVALID_FLAGS, "Invalid connect flags " + std::to_string(flags));
  }
  if (!ValidDataRate(protocol, rate)) return Finish(ERR_INVALID_BAUDRATE, "Invalid baud rate " + std::to_string(rate));
  // Only an equal protocol or a second K-line protocol clashes. CAN and ISO15765 can therefore be
  // open together, while ISO9141 blocks ISO14230 and the reverse.
  for (const auto& [id, channel] : channels_) {
    // Both K-line protocols use the same pins.
    if (channel->Protocol() == protocol || (IsKLine(protocol) && IsKLine(channel->Protocol()))) {
      return Finish(ERR_CHANNEL_IN_USE, "Channel " + std::to_string(id) + " already uses these pins");
    }
  }
  // Taken after all checks, so a refused connect uses up no number. Disconnect does not give
  // numbers back: connect, disconnect, connect yields 1 and then 2.
  const uint32_t channel_id = next_channel_id_++;
  auto channel = std::make_unique<Channel>(scheduler_, can_, kline_, protocol, flags, rate);
  TellEcuRates(*channel);
  channels_.emplace(channel_id, std::move(channel));
  Finish(STATUS_NOERROR, "", std::move(WireWriter().U32(channel_id)));
}

void J2534Engine::Disconnect(WireReader& in) {
  uint32_t channel_id = 0;
  if (!in.U32(channel_id)) return Malformed(kDisconnect);
  // Erasing the map entry destroys the channel, as the map is its sole owner; a count of 0 means
  // the ID was not open.
  if (channels_.erase(channel_id) == 0) {
    return Finish(ERR_INVALID_CHANNEL_ID, "Invalid channel ID " + std::to_string(channel_id));
  }
  Finish(STATUS_NOERROR, "");
}

void J2534Engine::ReadMsgs(WireReader& in) {
  uint32_t channel_id = 0;
  uint32_t wanted = 0;
  uint32_t timeout_ms = 0;
  if (!in.U32(channel_id) || !in.U32(wanted) || !in.U32(timeout_ms)) return Malformed(kReadMsgs);
  Channel* channel = nullptr;
  if (!ChannelOrFail(channel_id, channel)) return;
  // Scheduler time is in microseconds. Widening before the multiplication keeps time-outs above
  // 4,294,967 ms from wrapping in 32 bits; 200 ms becomes now + 200,000.
  const uint64_t deadline = scheduler_.Now() + uint64_t{timeout_ms} * 1000;
  // Ready once the count has arrived or the time-out has passed. A
  // time-out with fewer messages than asked for is ERR_TIMEOUT, with the
  // messages read behind it.
  later_ = [this, channel_id, wanted, timeout_ms, deadline]() -> std::optional<Bytes> {
    // Looked up by ID at each poll instead of keeping a pointer, because the map entry owns the
    // channel.
    Channel* ch = FindChannel(channel_id);
    if (ch == nullptr) return Complete(ERR_INVALID_CHANNEL_ID, "Channel closed");
    std::deque<WireMessage>& queue = ch->Received();
    // With a time-out of 0 the deadline is already reached, so the first poll answers with what is
    // there. Asking for 0 messages is ready at once too.
    if (queue.size() < wanted && scheduler_.Now() < deadline) return std::nullopt;
    WireWriter messages;
    uint32_t count = 0;
    // Starts at 8 for the status and the count, four bytes each, which precede the messages in the
    // answer.
    size_t size = 8;
    while (count < wanted && !queue.empty() && size + WireSize(queue.front()) <= kMaxAnswerSize) {
      size += WireSize(queue.front());
      messages.Message(queue.front());
      queue.pop_front();
      ++count;
    }
    // Only a call that does not wait reports an empty queue this way; one that waited and got
    // nothing ends in ERR_TIMEOUT with a count of 0.
    if (count == 0 && wanted != 0 && timeout_ms == 0) return Complete(ERR_BUFFER_EMPTY, "The receive queue is empty");
    // Fewer because the answer is full is no time-out: the rest waits.
    if (count < wanted && queue.empty() && timeout_ms != 0) {
      return Partial(ERR_TIMEOUT,
                     std::to_string(count) + " of " + std::to_string(wanted) + " messages arrived within " +
                         std::to_string(timeout_ms) + " ms",
                     count, std::move(messages));
    }
    // A short read without a time-out is a success: 10 wanted and 3 queued gives STATUS_NOERROR
    // with count 3, where the same read with 100 ms would end in ERR_TIMEOUT with count 3.
    Bytes tail = messages.Take();
    return Complete(STATUS_NOERROR, "", std::move(WireWriter().U32(count).Raw(tail)));
  };
}

void J2534Engine::WriteMsgs(WireReader& in) {
  uint32_t channel_id = 0;
  uint32_t count = 0;
  uint32_t timeout_ms = 0;
  if (!in.U32(channel_id) || !in.U32(count) || !in.U32(timeout_ms)) return Malformed(kWriteMsgs);
  // The list grows as messages decode rather than being sized from `count`, so a huge count in a
  // short payload stops at the first message that is not there.
  std::vector<WireMessage> messages;
  for (uint32_t i = 0; i < count; ++i) {
    WireMessage message;
    if (!in.Message(message)) return Malformed(kWriteMsgs);
    messages.push_back(std::move(message));
  }
  Channel* channel = nullptr;
  if (!ChannelOrFail(channel_id, channel)) return;
  std::string why;
  // All messages are checked before any is queued, so one bad message means that none of the call
  // goes out.
  for (const WireMessage& message : messages) {
    if (const uint32_t status = channel->CheckTransmit(message, why); status != STATUS_NOERROR) {
      return Finish(status, why);
    }
  }
  // What fits goes into the transmit queue; with a time-out the rest waits
  // for room until the time-out runs out.
  auto progress = std::make_shared<WriteProgress>();
  uint32_t queued = 0;
  while (queued < count && !channel->TransmitQueueFull()) channel->Queue(std::move(messages[queued++]), progress);
  // Without a time-out, messages that found no room are dropped. If 5 are given and 3 fit, the
  // answer is ERR_BUFFER_FULL with count 3, and the caller has to send the last 2 again.
  if (timeout_ms == 0 && queued < count) {
    answer_ = Partial(ERR_BUFFER_FULL,
                      "The transmit queue took " + std::to_string(queued) + " of " + std::to_string(count) + " messages",
                      queued, {});
    return;
  }
  // Here the count says how many were queued, not how many reached the bus.
  if (timeout_ms == 0) return Finish(STATUS_NOERROR, "", std::move(WireWriter().U32(queued)));
  // The rest is handed over in the order given, behind the messages already queued, and reports to
  // the same progress object.
  for (uint32_t i = queued; i < count; ++i) channel->Wait(std::move(messages[i]), progress);
  const uint64_t deadline = scheduler_.Now() + uint64_t{timeout_ms} * 1000;
  later_ = [this, channel_id, progress, count, deadline, timeout_ms]() -> std::optional<Bytes> {
    // Failed messages count as finished, so the wait need not run to its deadline for them: with 4
    // messages, 3 sent and 1 failed end it.
    const bool done = progress->sent + progress->failed >= count;
    if (!done && scheduler_.Now() < deadline) return std::nullopt;
    // Messages still waiting for room are withdrawn before the answer, so that none of them is
    // queued after the caller was told the outcome.
    if (Channel* ch = FindChannel(channel_id); ch != nullptr) ch->DropWaiting(progress);
    const auto sent = static_cast<uint32_t>(progress->sent);
    if (sent < count) {
      return Partial(ERR_TIMEOUT,
                     std::to_string(sent) + " of " + std::to_string(count) + " messages sent within " +
                         std::to_string(timeout_ms) + " ms",
                     sent, {});
    }
    return Complete(STATUS_NOERROR, "", std::move(WireWriter().U32(sent)));
  };
}

void J2534Engine::StartPeriodicMsg(WireReader& in) {
  uint32_t channel_id = 0;
  uint32_t interval_ms = 0;
  WireMessage message;
  if (!in.U32(channel_id) || !in.U32(interval_ms) || !in.Message(message)) return Malformed(kStartPeriodicMsg);
  Channel* channel = nullptr;
  if (!ChannelOrFail(channel_id, channel)) return;
  uint32_t message_id = 0;
  std::string why;
  // The channel checks message and interval and assigns the ID; on a failure Complete leaves
  // message_id out of the answer.
  const uint32_t status = channel->StartPeriodic(std::move(message), interval_ms, message_id, why);
  Finish(status, why, std::move(WireWriter().U32(message_id)));
}

void J2534Engine::StopPeriodicMsg(WireReader& in) {
  uint32_t channel_id = 0;
  uint32_t message_id = 0;
  if (!in.U32(channel_id) || !in.U32(message_id)) return Malformed(kStopPeriodicMsg);
  Channel* channel = nullptr;
  if (!ChannelOrFail(channel_id, channel)) return;
  std::string why;
  const uint32_t status = channel->StopPeriodic(message_id, why);
  Finish(status, why);
}

void J2534Engine::StartMsgFilter(WireReader& in) {
  uint32_t channel_id = 0;
  uint32_t type = 0;
  WireMessage mask;
  WireMessage pattern;
  if (!in.U32(channel_id) || !in.U32(type) || !in.Message(mask) || !in.Message(pattern)) return Malformed(kStartMsgFilter);
  // The flow-control message is there only when the payload goes on.
  std::optional<WireMessage> flow_control;
  if (in.Remaining() != 0) {
    flow_control.emplace();
    if (!in.Message(*flow_control)) return Malformed(kStartMsgFilter);
  }
  Channel* channel = nullptr;
  if (!ChannelOrFail(channel_id, channel)) return;
  uint32_t filter_id = 0;
  std::string why;
  // The engine does not judge whether this filter type needs a flow-control message; it passes on
  // what the request held, possibly nothing, and the channel decides.
  const uint32_t status =
      channel->StartFilter(type, std::move(mask), std::move(pattern), std::move(flow_control), filter_id, why);
  Finish(status, why, std::move(WireWriter().U32(filter_id)));
}

void J2534Engine::StopMsgFilter(WireReader& in) {
  uint32_t channel_id = 0;
  uint32_t filter_id = 0;
  if (!in.U32(channel_id) || !in.U32(filter_id)) return Malformed(kStopMsgFilter);
  Channel* channel = nullptr;
  if (!ChannelOrFail(channel_id, channel)) return;
  std::string why;
  const uint32_t status = channel->StopFilter(filter_id, why);
  Finish(status, why);
}

void J2534Engine::GetLastError() {
  // Bypasses Finish, because Complete would overwrite the very error being reported. The answer
  // opens with the stored status instead of one of its own, and asking twice gives the same
  // result.
  answer_ = WireWriter().U32(last_error_status_).Text(last_error_text_.c_str()).Take();
}

}  // namespace tarvik::vcisim
