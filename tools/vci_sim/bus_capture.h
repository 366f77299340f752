// The simulated CAN bus written as a pcapng capture (LINKTYPE_CAN_SOCKETCAN)
// to a file or to standard output, for Wireshark and tshark. The serving
// thread only queues each frame; a writer thread of the capture's own
// encodes and writes it, so a slow reader or disk never delays an answer.
// The queue is bounded: frames that find it full are counted as dropped.
// A write that fails (a full disk, a reader that went away) ends the
// capture with one message on standard error; the simulator goes on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/unique_fd.h"

namespace tarvik::vcisim {

// How many frames may wait for the writer thread.
constexpr size_t kMaxQueuedCaptureFrames = 65536;

struct CaptureCounts {
  uint64_t frames = 0;   // put on the bus while the capture ran
  uint64_t written = 0;  // written to the capture
  uint64_t dropped = 0;  // lost to a full queue
};

class BusCapture {
 public:
  // Opens `path` for writing (created or truncated), or for "-" takes over
  // standard output and points the process's own standard output at its
  // standard error, so that only the capture goes down the pipe. Null with
  // `error` when the file cannot be opened or standard output is a terminal. `messages` gets the capture's
  // one failure message and its closing counts.
  static std::unique_ptr<BusCapture> Open(const std::string& path, std::ostream& messages, std::string& error);
  // Writes what is queued, then says how many frames went into the capture.
  ~BusCapture();
  BusCapture(const BusCapture&) = delete;
  BusCapture& operator=(const BusCapture&) = delete;

  // One frame put on the bus by `from`, whose transmission ends at `micros`
  // (since 1970), on a bus running at `bit_rate`. Never waits for the
  // writer's output.
  void Record(BusSide from, const BusFrame& frame, uint64_t micros, uint32_t bit_rate);

  CaptureCounts Counts() const;

 private:
  struct Queued {
    BusSide from;
    BusFrame frame;
    uint64_t micros;
    uint32_t bit_rate;
  };

  BusCapture(UniqueFd fd, std::string name, std::ostream& messages);
  void WriteLoop();
  bool WriteAll(const Bytes& bytes);

  UniqueFd fd_;
  const std::string name_;  // the path, or "standard output"
  std::ostream& messages_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool closing_ = false;
  bool failed_ = false;
  CaptureCounts counts_;

  // Writer thread only: the interface of each bit rate met so far.
  std::vector<uint32_t> interface_rates_;
  std::thread writer_;
};

}  // namespace tarvik::vcisim
