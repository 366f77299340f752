// One connected J2534 channel of the simulated VCI: its configuration,
// filters (with an ISO-TP endpoint for each flow-control filter), receive
// queue, transmit queue and periodic messages. It puts frames on the CAN
// bus or the K-line and takes what the ECU sends back, adding loopback
// copies and the ISO15765 indications; time stamps come from the bus clock.
// On the half-duplex K-line a message waits until the line has been quiet
// for P3_MIN, the ECU's answers included.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/channel_config.h"
#include "tools/vci_sim/iso_tp.h"
#include "tools/vci_sim/msg_filter.h"
#include "tools/vci_sim/scheduler.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

// How far one PassThruWriteMsgs call has got; its messages count here as
// they finish.
struct WriteProgress {
  size_t sent = 0;
  size_t failed = 0;
};

// Limits of a channel.
constexpr size_t kMaxFilters = 10;
constexpr size_t kMaxPeriodicMessages = 10;
constexpr size_t kMaxQueuedTransmits = 256;
constexpr size_t kMaxReceiveQueue = 4096;

class Channel {
 public:
  Channel(Scheduler& scheduler, Bus& can, Bus& kline, uint32_t protocol, uint32_t flags, uint32_t data_rate);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  uint32_t Protocol() const { return protocol_; }
  ChannelConfig& Config() { return config_; }
  uint32_t DataRate() const;

  // Whether the channel could send `message`: STATUS_NOERROR or the status
  // (ERR_MSG_PROTOCOL_ID, ERR_INVALID_MSG, ERR_NO_FLOW_CONTROL) and `why`.
  uint32_t CheckTransmit(const WireMessage& message, std::string& why) const;
  bool TransmitQueueFull() const { return transmit_.size() >= kMaxQueuedTransmits; }
  // Queues a checked message; false when the transmit queue is full.
  bool Queue(WireMessage message, std::shared_ptr<WriteProgress> progress);
  // Holds a checked message that found the queue full; it moves into the
  // queue, in order, as room frees.
  void Wait(WireMessage message, std::shared_ptr<WriteProgress> progress);
  // Drops the held messages of one write (its time-out has run out).
  void DropWaiting(const std::shared_ptr<WriteProgress>& progress);

  std::deque<WireMessage>& Received() { return received_; }

  uint32_t StartFilter(uint32_t type, WireMessage mask, WireMessage pattern, std::optional<WireMessage> flow_control,
                       uint32_t& filter_id, std::string& why);
  uint32_t StopFilter(uint32_t filter_id, std::string& why);
  void ClearFilters();

  uint32_t StartPeriodic(WireMessage message, uint32_t interval_ms, uint32_t& message_id, std::string& why);
  uint32_t StopPeriodic(uint32_t message_id, std::string& why);
  void ClearPeriodic();

  void ClearTransmit();
  void ClearReceive() { received_.clear(); }

  // What the ECU sent, when its transmission ended.
  void OnCanFrame(const BusFrame& frame);
  void OnKLineFrame(const BusFrame& frame);

 private:
  struct Outgoing {
    WireMessage message;
    std::shared_ptr<WriteProgress> progress;  // none for periodic messages
  };
  struct FlowControlFilter;
  struct Periodic {
    WireMessage message;
    uint64_t interval_us;
  };

  bool IsCan() const;
  bool AcceptsIdType(bool extended) const;
  bool Passes(const Bytes& data) const;
  size_t HeaderSize(const WireMessage& message) const;
  FlowControlFilter* FlowControlFor(const WireMessage& message);
  const FlowControlFilter* FlowControlFor(const WireMessage& message) const;
  void TransmitNext();
  void FinishTransmit(bool sent);
  // `stamp`: the bus clock when the message or indication was complete.
  void Indicate(uint32_t rx_status, Bytes data, uint64_t stamp);
  // Puts `message` in the receive queue with its time stamp.
  void Deliver(WireMessage message, uint64_t stamp);
  // Sends `frame` on the bus and notes the end of its transmission.
  uint64_t SendFrame(Bus& bus, BusFrame frame, uint64_t line_time);
  void SchedulePeriodic(uint32_t message_id, uint64_t at);

  Scheduler& scheduler_;
  Bus& can_;
  Bus& kline_;
  uint32_t protocol_;
  uint32_t flags_;
  ChannelConfig config_;
  // Scheduled actions of a closed channel are dropped.
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);

  uint32_t next_filter_id_ = 1;
  std::map<uint32_t, MessageFilter> filters_;
  std::map<uint32_t, std::unique_ptr<FlowControlFilter>> flow_control_;

  std::deque<WireMessage> received_;
  std::deque<Outgoing> transmit_;
  std::deque<Outgoing> waiting_;  // messages of a write waiting for room in transmit_
  std::optional<Outgoing> in_flight_;
  uint64_t transmit_generation_ = 0;
  uint64_t sent_stamp_ = 0;        // the bus clock at the end of the last frame sent
  uint64_t received_stamp_ = 0;    // the same for the last frame received
  uint64_t kline_retry_at_ = 0;    // when a K-line message waiting for quiet is tried again

  uint32_t next_periodic_id_ = 1;
  std::map<uint32_t, Periodic> periodic_;
};

}  // namespace tarvik::vcisim
