// A connected channel of the simulated VCI (see channel.h).
#include "tools/vci_sim/channel.h"

#include <algorithm>

#include "driver/api/j2534.h"
#include "tools/vci_sim/ecu_node.h"

namespace tarvik::vcisim {
namespace {

// Carries messages between a client and the simulated buses for one J2534 connection. Outgoing
// messages enter through Queue or Wait, TransmitNext puts one at a time in flight, and
// FinishTransmit reports it and starts the next. Incoming frames arrive at OnCanFrame or
// OnKLineFrame, go through a flow control filter's ISO-TP endpoint or the pass and block filters,
// and end in the receive queue. Queue and Wait do not check a message, so CheckTransmit has to
// accept it first. Timed steps run as scheduler events tied to alive_.
constexpr size_t kCanIdBytes = 4;
constexpr size_t kMaxCanData = 8;
constexpr size_t kMaxFilterBytes = 12;
constexpr size_t kMaxKLineMessage = 260;
constexpr uint32_t kMinPeriodMs = 5;
constexpr uint32_t kMaxPeriodMs = 65535;
// Every TxFlags bit J2534-1 v04.04 defines (the single-wire CAN high-voltage
// bit among them, though this VCI has no single-wire CAN); the others are
// reserved.
constexpr uint32_t kSwCanHighVoltage = 0x00000400;
constexpr uint32_t kDefinedTxFlags = ISO15765_FRAME_PAD | ISO15765_ADDR_TYPE | CAN_29BIT_ID | WAIT_P3_MIN_ONLY |
                                     kSwCanHighVoltage | SCI_MODE | SCI_TX_VOLTAGE;

// Reads the identifier with the highest byte first, as J2534 messages hold it: 00 00 07 E0 gives
// 0x7E0. The data must have at least four bytes, as nothing is checked here.
uint32_t IdOf(const Bytes& data) {
  return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
}

Bytes IdBytes(uint32_t id) {
  return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id)};
}

}  // namespace

// Must stay at one address while its endpoint exists, because the endpoint's hooks keep a plain
// pointer to it. That is why the channel holds it through a unique_ptr.
struct Channel::FlowControlFilter {
  // Its flow_control message is present in every entry, since StartFilter refuses this filter type
  // without one; other methods read it without a test.
  MessageFilter filter;
  bool extended = false;                // 29-bit identifiers
  std::optional<uint8_t> address;       // extended addressing: our address byte
  Bytes received_key;                   // identifier (and address) of the frames being received
  std::unique_ptr<IsoTpEndpoint> endpoint;
};

Channel::Channel(Scheduler& scheduler, Bus& can, Bus& kline, uint32_t protocol, uint32_t flags, uint32_t data_rate)
    : scheduler_(scheduler), can_(can), kline_(kline), protocol_(protocol), flags_(flags), config_(protocol, data_rate) {}

// Defined here, where FlowControlFilter is complete, because destroying the unique_ptrs to it
// needs the full type.
Channel::~Channel() = default;

// Read from the configuration at each use, so a changed rate counts from the next frame on.
uint32_t Channel::DataRate() const { return config_.Get(DATA_RATE); }

bool Channel::IsCan() const { return protocol_ == CAN || protocol_ == ISO15765; }

// A channel opened with CAN_ID_BOTH takes both identifier lengths; otherwise the length must be
// the one CAN_29BIT_ID chose at connect.
bool Channel::AcceptsIdType(bool extended) const {
  if (flags_ & CAN_ID_BOTH) return true;
  return extended == ((flags_ & CAN_29BIT_ID) != 0);
}

// Four identifier bytes, or five when the message's own flags announce an extended address byte.
size_t Channel::HeaderSize(const WireMessage& message) const {
  return kCanIdBytes + ((message.tx_flags & ISO15765_ADDR_TYPE) ? 1 : 0);
}

// Returns a J2534 status and fills why only on a refusal. The result holds for the moment of the
// call: a filter may be stopped while the message waits, so TransmitNext looks the filter up
// again.
uint32_t Channel::CheckTransmit(const WireMessage& message, std::string& why) const {
  if (message.protocol != protocol_) {
    why = "Message protocol " + std::to_string(message.protocol) + " differs from the channel's";
    return ERR_MSG_PROTOCOL_ID;
  }
  if ((message.tx_flags & ~kDefinedTxFlags) != 0) {
    why = "TxFlags " + std::to_string(message.tx_flags) + " set bits J2534 does not define";
    return ERR_INVALID_MSG;
  }
  const size_t size = message.data.size();
  if (IsCan()) {
    if (!AcceptsIdType((message.tx_flags & CAN_29BIT_ID) != 0)) {
      why = "Identifier type does not match the channel's";
      return ERR_INVALID_MSG;
    }
    if (protocol_ == CAN && (size < kCanIdBytes || size > kCanIdBytes + kMaxCanData)) {
      why = "A CAN message holds 4 identifier bytes and 0 to 8 data bytes";
      return ERR_INVALID_MSG;
    }
    if (protocol_ == ISO15765) {
      const size_t header = HeaderSize(message);
      // This has to come before FlowControlFor, which reads the header bytes without checking the
      // message's length. With a four-byte header, 5 to 4099 bytes are accepted.
      if (size <= header || size > header + kMaxIsoTpPayload) {
        why = "An ISO15765 message holds its header and 1 to 4095 data bytes";
        return ERR_INVALID_MSG;
      }
      if (FlowControlFor(message) == nullptr) {
        why = "No flow control filter for this message's identifier";
        return ERR_NO_FLOW_CONTROL;
      }
    }
    return STATUS_NOERROR;
  }
  if (size == 0 || size > kMaxKLineMessage) {
    why = "A K-line message holds 1 to 260 bytes";
    return ERR_INVALID_MSG;
  }
  return STATUS_NOERROR;
}

const Channel::FlowControlFilter* Channel::FlowControlFor(const WireMessage& message) const {
  const size_t header = HeaderSize(message);
  const bool extended = (message.tx_flags & CAN_29BIT_ID) != 0;
  for (const auto& [id, fc] : flow_control_) {
    const Bytes& tx = fc->filter.flow_control->data;
    // The size test protects std::equal, which reads as many bytes from the message as tx holds.
    // StartFilter keeps flow control identifiers unique, so at most one entry can match.
    if (fc->extended == extended && tx.size() == header && std::equal(tx.begin(), tx.end(), message.data.begin())) {
      return fc.get();
    }
  }
  return nullptr;
}

Channel::FlowControlFilter* Channel::FlowControlFor(const WireMessage& message) {
  return const_cast<FlowControlFilter*>(static_cast<const Channel*>(this)->FlowControlFor(message));
}

// Gives false when the queue is full and then leaves progress uncounted. On true the message may
// already be on the bus, since transmission is tried at once.
bool Channel::Queue(WireMessage message, std::shared_ptr<WriteProgress> progress) {
  if (transmit_.size() >= kMaxQueuedTransmits) return false;
  transmit_.push_back(Outgoing{std::move(message), std::move(progress)});
  TransmitNext();
  return true;
}

// For messages that may find the queue full: they stay in waiting_ until TransmitNext moves them
// into a free place.
void Channel::Wait(WireMessage message, std::shared_ptr<WriteProgress> progress) {
  waiting_.push_back(Outgoing{std::move(message), std::move(progress)});
  TransmitNext();
}

// Removes only what has not yet reached the transmit queue; messages already moved there are still
// sent and counted.
void Channel::DropWaiting(const std::shared_ptr<WriteProgress>& progress) {
  std::erase_if(waiting_, [&](const Outgoing& waiting) { return waiting.progress == progress; });
}

uint64_t Channel::SendFrame(Bus& bus, BusFrame frame, uint64_t line_time) {
  const uint64_t arrives = bus.Send(BusSide::kTester, std::move(frame), line_time);
  // Kept for the indications in FinishTransmit. Each frame overwrites it, so a message of several
  // frames is not stamped with the time of its first one.
  sent_stamp_ = bus.LastEnd();
  return arrives;
}

void Channel::TransmitNext() {
  // Refilled before the test for a message in flight, so places freed earlier are used even when
  // nothing can start now.
  while (!waiting_.empty() && transmit_.size() < kMaxQueuedTransmits) {
    transmit_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  if (in_flight_ || transmit_.empty()) return;
  if (!IsCan()) {
    // Half-duplex: the line must have been quiet for P3_MIN.
    const uint64_t ready = kline_.QuietSince() + 1000 * uint64_t{config_.Get(P3_MIN)};
    if (ready > scheduler_.Now()) {
      // Several calls may come while the line is still busy; remembering the time avoids a second
      // event for the same moment. If the line is used again, ready moves on and a new event is
      // set.
      if (kline_retry_at_ != ready) {
        kline_retry_at_ = ready;
        scheduler_.At(ready, alive_, [this] { TransmitNext(); });
      }
      return;
    }
  }
  in_flight_ = std::move(transmit_.front());
  transmit_.pop_front();
  const WireMessage& message = in_flight_->message;
  // Marks this transmission so that an outdated event cannot finish a later one. If it gets 7,
  // FinishTransmit raises the count to 8 and the next message gets 9, so a late event holding 7
  // does nothing.
  const uint64_t generation = ++transmit_generation_;
  const auto finish_at = [this, generation](uint64_t end) {
    scheduler_.At(end, alive_, [this, generation] {
      if (generation == transmit_generation_) FinishTransmit(true);
    });
  };
  if (protocol_ == CAN) {
    const bool extended = (message.tx_flags & CAN_29BIT_ID) != 0;
    BusFrame frame{IdOf(message.data) & (extended ? 0x1FFFFFFFu : 0x7FFu), extended,
                   Bytes(message.data.begin() + kCanIdBytes, message.data.end())};
    // Worked out before the next line moves the frame away.
    const uint64_t line = CanFrameMicros(frame, DataRate());
    finish_at(SendFrame(can_, std::move(frame), line));
  } else if (protocol_ == ISO15765) {
    FlowControlFilter* fc = FlowControlFor(message);
    if (fc == nullptr) {  // its filter went away while the message waited
      // FinishTransmit clears in_flight_ and may already start the next message, so the reference
      // held here must not be used after the call.
      FinishTransmit(false);
      return;
    }
    IsoTpSendOptions options;
    options.pad = (message.tx_flags & ISO15765_FRAME_PAD) != 0;
    // 0xFFFF leaves the option as IsoTpSendOptions sets it; any other value is cut to its low
    // byte.
    if (config_.Get(BS_TX) != 0xFFFF) options.block_size = static_cast<uint8_t>(config_.Get(BS_TX));
    if (config_.Get(STMIN_TX) != 0xFFFF) options.st_min = static_cast<uint8_t>(config_.Get(STMIN_TX));
    options.max_waits = config_.Get(ISO15765_WFT_MAX);
    // No finish time is set for this protocol, since the endpoint reports the end through its
    // send_done hook.
    fc->endpoint->Send(Bytes(message.data.begin() + HeaderSize(message), message.data.end()), options);
  } else {
    // The checksum goes onto a copy, so the loopback in FinishTransmit shows the message as the
    // client gave it.
    Bytes bytes = message.data;
    if (!(flags_ & ISO9141_NO_CHECKSUM)) bytes.push_back(KLineChecksum(bytes.data(), bytes.size()));
    const uint64_t line = KLineMicros(bytes.size(), DataRate());
    finish_at(SendFrame(kline_, BusFrame{0, false, std::move(bytes)}, line));
  }
}

void Channel::FinishTransmit(bool sent) {
  if (!in_flight_) return;
  // Moved out first because TransmitNext at the end fills in_flight_ again, while the indications
  // still need this message.
  Outgoing done = std::move(*in_flight_);
  in_flight_.reset();
  ++transmit_generation_;
  const WireMessage& message = done.message;
  const uint32_t id_flags = message.tx_flags & (CAN_29BIT_ID | ISO15765_ADDR_TYPE);
  if (sent) {
    if (protocol_ == ISO15765) {
      // The indication carries only the header, four or five bytes, and is queued ahead of the
      // loopback copy of the whole message.
      Indicate(TX_INDICATION | id_flags, Bytes(message.data.begin(), message.data.begin() + HeaderSize(message)),
               sent_stamp_);
    }
    if (config_.Get(LOOPBACK) != 0) Indicate(TX_MSG_TYPE | id_flags, message.data, sent_stamp_);
  }
  // Periodic messages have no progress to count.
  if (done.progress) ++(sent ? done.progress->sent : done.progress->failed);
  TransmitNext();
}

// Counts every dropped message as failed, so the write that owns it can account for it. The
// message in flight is not touched and still ends through FinishTransmit.
void Channel::ClearTransmit() {
  for (std::deque<Outgoing>* queue : {&transmit_, &waiting_}) {
    for (Outgoing& waiting : *queue) {
      if (waiting.progress) ++waiting.progress->failed;
    }
    queue->clear();
  }
}

void Channel::Indicate(uint32_t rx_status, Bytes data, uint64_t stamp) {
  WireMessage message;
  message.protocol = protocol_;
  message.rx_status = rx_status;
  message.data = std::move(data);
  Deliver(std::move(message), stamp);
}

void Channel::Deliver(WireMessage message, uint64_t stamp) {
  if (received_.size() >= kMaxReceiveQueue) return;  // overflow: the newest is lost
  // The stamp is never earlier than the present scheduler time. Cut to 32 bits of microseconds, it
  // starts again from 0 after about 71.6 minutes.
  message.timestamp = static_cast<uint32_t>(std::max(stamp, scheduler_.Now()));
  // Nothing the channel receives carries extra data.
  message.extra_data_index = static_cast<uint32_t>(message.data.size());
  received_.push_back(std::move(message));
}

// A matching block filter wins over any pass filter, whatever their order, and with no filter set
// nothing passes. Transmit indications and loopback copies do not come through here.
bool Channel::Passes(const Bytes& data) const {
  bool passed = false;
  for (const auto& [id, filter] : filters_) {
    if (!filter.Matches(data)) continue;
    if (filter.type == BLOCK_FILTER) return false;
    passed = true;
  }
  return passed;
}

void Channel::OnCanFrame(const BusFrame& frame) {
  if (!IsCan() || !AcceptsIdType(frame.extended)) return;
  Bytes data = IdBytes(frame.id);
  const uint32_t id_flags = frame.extended ? CAN_29BIT_ID : 0;
  if (protocol_ == ISO15765) {
    for (auto& [id, fc] : flow_control_) {
      Bytes key = data;
      if (fc->address) {
        if (frame.data.empty()) continue;
        // With extended addressing the first data byte belongs to the key: a frame from 0x7E8
        // starting with F1 is matched as 00 00 07 E8 F1.
        key.push_back(frame.data[0]);
      }
      if (fc->extended != frame.extended || !fc->filter.Matches(key)) continue;
      // The key and the stamp must be set before OnFrame, because the received and first_frame
      // hooks use them to build their indications.
      fc->received_key = key;
      received_stamp_ = frame.stamp;
      fc->endpoint->SetReceiveFlowControl(static_cast<uint8_t>(config_.Get(ISO15765_BS)),
                                          static_cast<uint8_t>(config_.Get(ISO15765_STMIN)));
      fc->endpoint->OnFrame(frame.data);
      return;
    }
  }
  // Reached on a CAN channel, and on an ISO15765 channel for frames no flow control filter took;
  // those are delivered as single raw frames if a pass filter lets them in.
  data.insert(data.end(), frame.data.begin(), frame.data.end());
  if (!Passes(data)) return;
  Indicate(id_flags, std::move(data), frame.stamp);
}

void Channel::OnKLineFrame(const BusFrame& frame) {
  if (IsCan() || frame.data.empty()) return;
  Bytes data = frame.data;
  if (!(flags_ & ISO9141_NO_CHECKSUM)) {
    const uint8_t sum = data.back();
    data.pop_back();
    // A frame of one byte is only a checksum and is dropped, as is one whose sum is wrong. The
    // filters below see the data without the checksum.
    if (data.empty() || KLineChecksum(data.data(), data.size()) != sum) return;
  }
  if (!Passes(data)) return;
  Indicate(0, std::move(data), frame.stamp);
}

uint32_t Channel::StartFilter(uint32_t type, WireMessage mask, WireMessage pattern,
                              std::optional<WireMessage> flow_control, uint32_t& filter_id, std::string& why) {
  if (type != PASS_FILTER && type != BLOCK_FILTER && type != FLOW_CONTROL_FILTER) {
    why = "Filter type " + std::to_string(type) + " is not a J2534 filter type";
    return ERR_FAILED;
  }
  if (type == FLOW_CONTROL_FILTER && protocol_ != ISO15765) {
    why = "Flow control filters exist on ISO15765 channels only";
    return ERR_FAILED;
  }
  if (type == FLOW_CONTROL_FILTER && !flow_control) {
    why = "A flow control filter needs a flow control message";
    return ERR_NULL_PARAMETER;
  }
  if (type != FLOW_CONTROL_FILTER && flow_control) {
    why = "Pass and block filters take no flow control message";
    return ERR_INVALID_MSG;
  }
  if (mask.protocol != protocol_ || pattern.protocol != protocol_ || (flow_control && flow_control->protocol != protocol_)) {
    why = "Filter message protocol differs from the channel's";
    return ERR_MSG_PROTOCOL_ID;
  }
  if (mask.data.empty() || mask.data.size() > kMaxFilterBytes || mask.data.size() != pattern.data.size()) {
    why = "Mask and pattern must hold the same 1 to 12 bytes";
    return ERR_INVALID_MSG;
  }
  // Both kinds of filter share one limit, and they also share one run of IDs, which is what lets
  // StopFilter look for an ID in either map.
  if (filters_.size() + flow_control_.size() >= kMaxFilters) {
    why = "All 10 filters of the channel are in use";
    return ERR_EXCEEDED_LIMIT;
  }
  if (type != FLOW_CONTROL_FILTER) {
    filter_id = next_filter_id_++;
    filters_.emplace(filter_id, MessageFilter{type, std::move(mask), std::move(pattern), std::nullopt});
    return STATUS_NOERROR;
  }
  const size_t header = HeaderSize(*flow_control);
  const bool extended = (flow_control->tx_flags & CAN_29BIT_ID) != 0;
  if (mask.data.size() != header || flow_control->data.size() != header || !AcceptsIdType(extended)) {
    why = "Flow control filter messages hold exactly the identifier (and address byte)";
    return ERR_INVALID_MSG;
  }
  for (const auto& [id, other] : flow_control_) {
    // Either match is enough to refuse: an equal pattern would make received frames ambiguous, an
    // equal flow control identifier the choice made for outgoing messages.
    if (other->filter.pattern.data == pattern.data || other->filter.flow_control->data == flow_control->data) {
      why = "Another flow control filter has this pattern or flow control identifier";
      return ERR_NOT_UNIQUE;
    }
  }
  auto fc = std::make_unique<FlowControlFilter>();
  fc->extended = extended;
  if (header > kCanIdBytes) fc->address = flow_control->data[kCanIdBytes];
  // Has to be taken before the next line moves flow_control into the filter.
  const uint32_t tx_id = IdOf(flow_control->data) & (extended ? 0x1FFFFFFFu : 0x7FFu);
  fc->filter = MessageFilter{type, std::move(mask), std::move(pattern), std::move(flow_control)};
  // Stays valid when fc is moved into the map, since only the unique_ptr moves. The hooks that use
  // it belong to the endpoint this object owns.
  FlowControlFilter* raw = fc.get();
  IsoTpHooks hooks;
  // Serves whatever the endpoint sends, and hands back the time from the bus.
  hooks.send_frame = [this, tx_id, extended](Bytes frame) {
    BusFrame out{tx_id, extended, std::move(frame)};
    const uint64_t line = CanFrameMicros(out, DataRate());
    return SendFrame(can_, std::move(out), line);
  };
  const uint32_t id_flags = (extended ? CAN_29BIT_ID : 0) | (raw->address ? ISO15765_ADDR_TYPE : 0);
  hooks.received = [this, raw, id_flags](Bytes payload) {
    Bytes data = raw->received_key;
    data.insert(data.end(), payload.begin(), payload.end());
    Indicate(id_flags, std::move(data), received_stamp_);
  };
  hooks.first_frame = [this, raw, id_flags] { Indicate(START_OF_MESSAGE | id_flags, raw->received_key, received_stamp_); };
  hooks.send_done = [this](bool sent) { FinishTransmit(sent); };
  fc->endpoint = std::make_unique<IsoTpEndpoint>(scheduler_, std::move(hooks), raw->address);
  filter_id = next_filter_id_++;
  flow_control_.emplace(filter_id, std::move(fc));
  return STATUS_NOERROR;
}

uint32_t Channel::StopFilter(uint32_t filter_id, std::string& why) {
  if (filters_.erase(filter_id) != 0) return STATUS_NOERROR;
  const auto fc = flow_control_.find(filter_id);
  if (fc == flow_control_.end()) {
    why = "Invalid filter ID " + std::to_string(filter_id);
    return ERR_INVALID_FILTER_ID;
  }
  const bool was_sending = fc->second->endpoint->Sending();
  flow_control_.erase(fc);
  // The destroyed endpoint can no longer call send_done, so the message is ended here. The filter
  // is erased first, or the next message started by this call could still find it.
  if (was_sending) FinishTransmit(false);
  return STATUS_NOERROR;
}

void Channel::ClearFilters() {
  filters_.clear();
  bool was_sending = false;
  for (const auto& [id, fc] : flow_control_) was_sending = was_sending || fc->endpoint->Sending();
  // Cleared before FinishTransmit for the same reason as in StopFilter. Queued ISO15765 messages
  // then find no filter and fail one after the other.
  flow_control_.clear();
  if (was_sending) FinishTransmit(false);
}

uint32_t Channel::StartPeriodic(WireMessage message, uint32_t interval_ms, uint32_t& message_id, std::string& why) {
  if (interval_ms < kMinPeriodMs || interval_ms > kMaxPeriodMs) {
    why = "Periodic interval " + std::to_string(interval_ms) + " ms is outside 5 to 65535 ms";
    return ERR_INVALID_TIME_INTERVAL;
  }
  if (const uint32_t status = CheckTransmit(message, why); status != STATUS_NOERROR) return status;
  const size_t address_bytes = HeaderSize(message) - kCanIdBytes;
  // A single frame has room for 7 payload bytes, or 6 when an address byte takes one.
  // CheckTransmit has already made sure the message is longer than its header, so the subtraction
  // cannot wrap.
  if (protocol_ == ISO15765 && message.data.size() - HeaderSize(message) > 7 - address_bytes) {
    why = "A periodic ISO15765 message must fit one frame";
    return ERR_INVALID_MSG;
  }
  if (periodic_.size() >= kMaxPeriodicMessages) {
    why = "All 10 periodic messages of the channel are in use";
    return ERR_EXCEEDED_LIMIT;
  }
  message_id = next_periodic_id_++;
  const uint64_t interval = uint64_t{interval_ms} * 1000;
  periodic_.emplace(message_id, Periodic{std::move(message), interval});
  // The first message goes out one interval from now, not at once.
  SchedulePeriodic(message_id, scheduler_.Now() + interval);
  return STATUS_NOERROR;
}

void Channel::SchedulePeriodic(uint32_t message_id, uint64_t at) {
  // The event holds the ID rather than the entry, so after StopPeriodic it finds nothing and the
  // chain ends.
  scheduler_.At(at, alive_, [this, message_id, at] {
    const auto periodic = periodic_.find(message_id);
    if (periodic == periodic_.end()) return;
    std::string why;
    // Checked anew each time because a flow control filter may have been stopped since. A refused
    // message, or one that finds the queue full, is skipped for this round only.
    if (CheckTransmit(periodic->second.message, why) == STATUS_NOERROR) Queue(periodic->second.message, nullptr);
    // Counted from the planned time, not the present one, so delays do not add up: 100 ms steps
    // stay at 100000, 200000 and 300000.
    SchedulePeriodic(message_id, at + periodic->second.interval_us);
  });
}

// A copy already in the transmit queue is still sent.
uint32_t Channel::StopPeriodic(uint32_t message_id, std::string& why) {
  if (periodic_.erase(message_id) == 0) {
    why = "Invalid periodic message ID " + std::to_string(message_id);
    return ERR_INVALID_MSG_ID;
  }
  return STATUS_NOERROR;
}

void Channel::ClearPeriodic() { periodic_.clear(); }

}  // namespace tarvik::vcisim
