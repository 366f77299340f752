// Periodic broadcast frames (see broadcaster.h).
#include "tools/vci_sim/broadcaster.h"

#include <algorithm>

namespace tarvik::vcisim {

// The last three values of each row are the PID, the byte where its value starts and the counter's
// byte: the first frame carries PID 0x0C from byte 1 on.
std::vector<BroadcastFrame> DefaultBroadcast() {
  return {
      {0x0C9, false, 10, Bytes(8, 0), 0x0C, 1, 7},
      {0x3E9, false, 100, Bytes(8, 0), 0x0D, 0, 7},
      {0x4C1, false, 1000, Bytes(8, 0), 0x05, 2, 7},
  };
}

Broadcaster::Broadcaster(Scheduler& scheduler, Bus& can, std::function<uint32_t()> bit_rate, LiveValue live,
                         std::vector<BroadcastFrame> frames)
    : scheduler_(scheduler),
      can_(can),
      bit_rate_(std::move(bit_rate)),
      live_(std::move(live)),
      frames_(std::move(frames)),
      counters_(frames_.size(), 0) {
  // A period of 0 means the frame is never sent; Send would otherwise schedule itself again for
  // the same moment without end. The others first go out one full period after construction.
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (frames_[i].period_ms == 0) continue;
    scheduler_.At(scheduler_.Now() + uint64_t{frames_[i].period_ms} * 1000, alive_, [this, i] { Send(i); });
  }
}

void Broadcaster::Send(size_t index) {
  const BroadcastFrame& frame = frames_[index];
  // A copy, so each sending starts from the described bytes. A live value too long for the frame
  // is cut off at its end.
  Bytes data = frame.data;
  if (frame.pid) {
    const Bytes value = live_(*frame.pid, scheduler_.Now());
    for (size_t i = 0; i < value.size() && frame.pid_at + i < data.size(); ++i) data[frame.pid_at + i] = value[i];
  }
  if (frame.counter_at && *frame.counter_at < data.size()) {
    // The counter takes the low four bits and leaves the high four: 0x50 with a count of 3 becomes
    // 0x53. After 15 it returns to 0.
    data[*frame.counter_at] = static_cast<uint8_t>((data[*frame.counter_at] & 0xF0) | counters_[index]);
    counters_[index] = static_cast<uint8_t>((counters_[index] + 1) & 0x0F);
  }
  BusFrame out{frame.id, frame.extended, std::move(data)};
  // Must precede the move of `out` below. The bit rate is asked for at each sending; at 500000
  // bit/s, eight data bytes with a short identifier take 111 bits, or 222 microseconds.
  const uint64_t line = CanFrameMicros(out, bit_rate_());
  can_.Send(BusSide::kEcu, std::move(out), line);
  scheduler_.At(scheduler_.Now() + uint64_t{frame.period_ms} * 1000, alive_, [this, index] { Send(index); });
}

}  // namespace tarvik::vcisim
