// ISO 15765-2 segmentation and reassembly (see iso_tp.h).
#include "tools/vci_sim/iso_tp.h"

#include <algorithm>

namespace tarvik::vcisim {
namespace {

constexpr size_t kFrameSize = 8;
constexpr uint8_t kPadByte = 0x00;

}  // namespace

// 0x14 gives 20000 and 0xF3 gives 300 microseconds. Reserved values count as the longest regular
// time, 127 ms.
uint64_t StMinMicros(uint8_t st_min) {
  if (st_min <= 0x7F) return uint64_t{st_min} * 1000;
  if (st_min >= 0xF1 && st_min <= 0xF9) return uint64_t{st_min - 0xF0u} * 100;
  return 127000;
}

IsoTpEndpoint::IsoTpEndpoint(Scheduler& scheduler, IsoTpHooks hooks, std::optional<uint8_t> address)
    : scheduler_(scheduler), hooks_(std::move(hooks)), address_(address) {}

void IsoTpEndpoint::SetReceiveFlowControl(uint8_t block_size, uint8_t st_min) {
  receive_block_size_ = block_size;
  receive_st_min_ = st_min;
}

// With an address set, it comes first and takes one byte of room from the payload. Unpadded frames
// are only as long as their content.
Bytes IsoTpEndpoint::Frame(std::initializer_list<uint8_t> head, const uint8_t* data, size_t n, bool pad) const {
  Bytes frame;
  frame.reserve(kFrameSize);
  if (address_) frame.push_back(*address_);
  frame.insert(frame.end(), head);
  frame.insert(frame.end(), data, data + n);
  if (pad) frame.resize(kFrameSize, kPadByte);
  return frame;
}

// Starts at once and replaces any message in progress, whose send_done is then not called. Raising
// send_generation_ makes callbacks scheduled for the old message do nothing.
void IsoTpEndpoint::Send(Bytes payload, const IsoTpSendOptions& options) {
  sending_ = std::move(payload);
  send_options_ = options;
  sent_ = 0;
  waits_ = 0;
  ++send_generation_;
  // 7 bytes, or 6 when an address byte is used.
  const size_t single_room = kFrameSize - 1 - AddressBytes();
  if (sending_.size() <= single_room) {
    state_ = SendState::kSendingBlock;
    const uint64_t end = hooks_.send_frame(
        Frame({static_cast<uint8_t>(sending_.size())}, sending_.data(), sending_.size(), options.pad));
    const uint64_t generation = send_generation_;
    // The message counts as sent when its frame ends on the bus, not when it is handed over.
    scheduler_.At(end, alive_, [this, generation] {
      if (generation == send_generation_) FinishSend(true);
    });
    return;
  }
  // A 20-byte payload starts with 10 14 and 6 data bytes, leaving 14 for two consecutive frames of
  // 7.
  const size_t first = kFrameSize - 2 - AddressBytes();
  const auto length = static_cast<uint16_t>(sending_.size());
  const uint64_t end = hooks_.send_frame(
      Frame({static_cast<uint8_t>(0x10 | (length >> 8)), static_cast<uint8_t>(length)}, sending_.data(), first, options.pad));
  sent_ = first;
  next_send_sn_ = 1;
  WaitForFlowControl(end);
}

// The state is reset before the hook runs because send_done may call Send for the next message;
// nothing here may touch the state after it.
void IsoTpEndpoint::FinishSend(bool sent) {
  state_ = SendState::kIdle;
  ++send_generation_;
  sending_.clear();
  if (hooks_.send_done) hooks_.send_done(sent);
}

// Each call raises the generation, which cancels the previous deadline and starts a new one.
void IsoTpEndpoint::WaitForFlowControl(uint64_t from) {
  state_ = SendState::kWaitFlowControl;
  const uint64_t generation = ++send_generation_;
  scheduler_.At(from + kIsoTpTimeoutUs, alive_, [this, generation] {
    if (generation == send_generation_) FinishSend(false);
  });
}

void IsoTpEndpoint::OnFlowControl(const uint8_t* pci, size_t n) {
  // Flow control that nobody waits for is ignored, as is one too short to hold block size and
  // STmin.
  if (state_ != SendState::kWaitFlowControl || n < 3) return;
  switch (pci[0] & 0x0F) {
    case 0: {  // clear to send
      // Values set in the send options take precedence over the receiver's. A block size of 0
      // means no further flow control is awaited.
      const uint8_t block_size = send_options_.block_size.value_or(pci[1]);
      st_min_us_ = StMinMicros(send_options_.st_min.value_or(pci[2]));
      block_left_ = block_size;
      waits_ = 0;
      state_ = SendState::kSendingBlock;
      // Cancels the flow control time-out, which would otherwise end the transfer midway.
      ++send_generation_;
      SendConsecutive();
      return;
    }
    case 1:  // wait
      // With a limit of 16, the 17th WAIT in a row ends the transfer; a clear-to-send resets the
      // count.
      if (++waits_ > send_options_.max_waits) {
        FinishSend(false);
      } else {
        WaitForFlowControl(scheduler_.Now());
      }
      return;
    default:  // overflow or reserved
      FinishSend(false);
  }
}

void IsoTpEndpoint::SendConsecutive() {
  const size_t room = kFrameSize - 1 - AddressBytes();
  const size_t n = std::min(room, sending_.size() - sent_);
  const uint64_t end = hooks_.send_frame(Frame({static_cast<uint8_t>(0x20 | next_send_sn_)}, sending_.data() + sent_, n,
                                               send_options_.pad));
  sent_ += n;
  // Numbers start at 1 after the first frame and go from 15 back to 0.
  next_send_sn_ = (next_send_sn_ + 1) & 0x0F;
  const uint64_t generation = send_generation_;
  // Tested before the block count, so a message ending exactly with a block does not wait for
  // another flow control.
  if (sent_ == sending_.size()) {
    scheduler_.At(end, alive_, [this, generation] {
      if (generation == send_generation_) FinishSend(true);
    });
  } else if (block_left_ != 0 && --block_left_ == 0) {
    WaitForFlowControl(end);
  } else {
    // STmin runs from the end of this frame to the start of the next.
    scheduler_.At(end + st_min_us_, alive_, [this, generation] {
      if (generation == send_generation_) SendConsecutive();
    });
  }
}

void IsoTpEndpoint::OnFrame(const Bytes& frame) {
  if (frame.size() <= AddressBytes()) return;
  const uint8_t* pci = frame.data() + AddressBytes();
  const size_t n = frame.size() - AddressBytes();
  switch (pci[0] >> 4) {
    case 0: {  // single frame
      const size_t length = pci[0] & 0x0F;
      if (length == 0 || length > n - 1) return;
      // A new single frame abandons a segmented message still being received.
      receiving_ = false;
      ++receive_generation_;
      hooks_.received(Bytes(pci + 1, pci + 1 + length));
      return;
    }
    case 1: {  // first frame
      if (n < kFrameSize - AddressBytes()) return;
      const size_t length = (size_t{pci[0] & 0x0Fu} << 8) | pci[1];
      // Lengths that would fit a single frame are refused: the shortest accepted is 8, or 7 with
      // an address byte.
      if (length < kFrameSize - AddressBytes()) return;
      // Replaces whatever an unfinished message had collected.
      received_.assign(pci + 2, pci + n);
      expected_ = length;
      next_receive_sn_ = 1;
      receive_block_count_ = 0;
      receiving_ = true;
      if (hooks_.first_frame) hooks_.first_frame();
      SendFlowControl();
      WaitForConsecutive();
      return;
    }
    case 2: {  // consecutive frame
      if (!receiving_) return;
      if ((pci[0] & 0x0F) != next_receive_sn_) {  // lost or repeated frame: the message is dropped
        receiving_ = false;
        ++receive_generation_;
        return;
      }
      next_receive_sn_ = (next_receive_sn_ + 1) & 0x0F;
      // Leaves out the padding of the last frame: of a 10-byte message, 6 bytes come in the first
      // frame and 4 of the 7 here.
      const size_t take = std::min(n - 1, expected_ - received_.size());
      received_.insert(received_.end(), pci + 1, pci + 1 + take);
      if (received_.size() == expected_) {
        receiving_ = false;
        ++receive_generation_;
        hooks_.received(std::move(received_));
        received_.clear();
        return;
      }
      // The last frame has returned above, so flow control is sent only while more data is due.
      if (receive_block_size_ != 0 && ++receive_block_count_ == receive_block_size_) {
        receive_block_count_ = 0;
        SendFlowControl();
      }
      WaitForConsecutive();
      return;
    }
    case 3:
      OnFlowControl(pci, n);
      return;
    default:
      return;
  }
}

void IsoTpEndpoint::SetReceiveWaits(uint32_t waits, uint64_t gap_us) {
  receive_waits_ = waits;
  receive_wait_gap_us_ = gap_us;
}

// With 2 waits and a gap of 50 ms, WAIT goes out at 0 and 50 ms and the clear-to-send at 100 ms.
void IsoTpEndpoint::SendFlowControl() {
  const Bytes clear = Frame({0x30, receive_block_size_, receive_st_min_}, nullptr, 0, true);
  if (receive_waits_ == 0) {
    hooks_.send_frame(clear);
    return;
  }
  const Bytes wait = Frame({0x31, 0x00, 0x00}, nullptr, 0, true);
  hooks_.send_frame(wait);
  for (uint32_t i = 1; i <= receive_waits_; ++i) {
    scheduler_.At(scheduler_.Now() + i * receive_wait_gap_us_, alive_,
                  [this, frame = i < receive_waits_ ? wait : clear] { hooks_.send_frame(frame); });
  }
}

// Restarted by each accepted frame. The time spent on WAIT frames is added because the sender may
// not continue before the clear-to-send. On expiry the message is dropped without notice, and its
// later frames are ignored.
void IsoTpEndpoint::WaitForConsecutive() {
  const uint64_t generation = ++receive_generation_;
  const uint64_t waiting = uint64_t{receive_waits_} * receive_wait_gap_us_;
  scheduler_.At(scheduler_.Now() + waiting + kIsoTpTimeoutUs, alive_, [this, generation] {
    if (generation == receive_generation_) receiving_ = false;
  });
}

}  // namespace tarvik::vcisim
