// One ISO 15765-2 transport endpoint on the simulated CAN bus: segments a
// message into a single frame, or a first frame and consecutive frames paced
// by the peer's flow control (block size, STmin, wait and overflow), and
// reassembles what the peer sends, answering its first frame with flow
// control of its own. The tester's flow-control filters and the ECU each
// own one. Time comes from the scheduler; frames go out through a hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "tools/vci_sim/scheduler.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

// Longest payload a first frame can announce.
constexpr size_t kMaxIsoTpPayload = 4095;
// How long a sender waits for flow control and a receiver for the next
// consecutive frame before giving the message up (N_Bs, N_Cr).
constexpr uint64_t kIsoTpTimeoutUs = 1000000;

// STmin as a flow-control byte gives it, in microseconds (reserved values
// count as the longest time, 127 ms).
uint64_t StMinMicros(uint8_t st_min);

struct IsoTpHooks {
  // Puts one CAN frame (its data bytes) on the bus; returns the time its
  // transmission ends.
  std::function<uint64_t(Bytes frame)> send_frame;
  // A whole message arrived.
  std::function<void(Bytes payload)> received;
  // A first frame arrived and reassembly begins.
  std::function<void()> first_frame;
  // The message given to Send went out whole (true) or was given up.
  std::function<void(bool sent)> send_done;
};

struct IsoTpSendOptions {
  bool pad = false;                    // fill every frame to 8 bytes
  std::optional<uint8_t> block_size;   // use instead of the peer's block size
  std::optional<uint8_t> st_min;       // use instead of the peer's STmin
  uint32_t max_waits = 0;              // flow-control WAIT frames tolerated in a row
};

class IsoTpEndpoint {
 public:
  // `address` is the extended-addressing byte put before the protocol byte
  // of every frame sent; nullopt for normal addressing. Received frames then
  // carry one such byte too, which the caller has already matched.
  IsoTpEndpoint(Scheduler& scheduler, IsoTpHooks hooks, std::optional<uint8_t> address = std::nullopt);

  // What this endpoint's flow control (always 8 bytes long) asks of a peer
  // that sends to it.
  void SetReceiveFlowControl(uint8_t block_size, uint8_t st_min);
  // Each flow control this endpoint gives is preceded by `waits` WAIT
  // frames, `gap_us` apart (the clear-to-send follows one gap after the
  // last), as a receiver that is not ready yet sends them.
  void SetReceiveWaits(uint32_t waits, uint64_t gap_us);

  bool Sending() const { return state_ != SendState::kIdle; }
  // Starts sending `payload` (1 to 4095 bytes); one message at a time.
  void Send(Bytes payload, const IsoTpSendOptions& options);

  // A frame for this endpoint arrived (its data bytes, address byte included).
  void OnFrame(const Bytes& frame);

 private:
  enum class SendState { kIdle, kWaitFlowControl, kSendingBlock };

  size_t AddressBytes() const { return address_ ? 1 : 0; }
  Bytes Frame(std::initializer_list<uint8_t> head, const uint8_t* data, size_t n, bool pad) const;
  void SendConsecutive();
  void FinishSend(bool sent);
  void WaitForFlowControl(uint64_t from);
  void OnFlowControl(const uint8_t* pci, size_t n);
  void SendFlowControl();
  void WaitForConsecutive();

  Scheduler& scheduler_;
  // Scheduled actions of a destroyed endpoint are dropped.
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
  IsoTpHooks hooks_;
  std::optional<uint8_t> address_;
  uint8_t receive_block_size_ = 0;
  uint8_t receive_st_min_ = 0;
  uint32_t receive_waits_ = 0;
  uint64_t receive_wait_gap_us_ = 0;

  SendState state_ = SendState::kIdle;
  IsoTpSendOptions send_options_;
  Bytes sending_;
  size_t sent_ = 0;
  uint8_t next_send_sn_ = 1;
  uint32_t block_left_ = 0;  // consecutive frames left in this block; 0 = no limit
  uint64_t st_min_us_ = 0;
  uint32_t waits_ = 0;
  uint64_t send_generation_ = 0;

  bool receiving_ = false;
  Bytes received_;
  size_t expected_ = 0;
  uint8_t next_receive_sn_ = 1;
  uint32_t receive_block_count_ = 0;
  uint64_t receive_generation_ = 0;
};

}  // namespace tarvik::vcisim
