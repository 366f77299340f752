// The CAN bus capture and its writer thread (see bus_capture.h).
#include "tools/vci_sim/bus_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "tools/vci_sim/pcapng.h"

namespace tarvik::vcisim {
namespace {

// 500000 gives "500 kbit/s", 33333 gives "33333 bit/s", and a rate of 0 is left out of the text.
std::string InterfaceDescription(uint32_t bit_rate) {
  std::string text = "vci_sim CAN bus";
  if (bit_rate % 1000 == 0 && bit_rate != 0) return text + ", " + std::to_string(bit_rate / 1000) + " kbit/s";
  if (bit_rate != 0) return text + ", " + std::to_string(bit_rate) + " bit/s";
  return text;
}

}  // namespace

std::unique_ptr<BusCapture> BusCapture::Open(const std::string& path, std::ostream& messages, std::string& error) {
  if (path == "-") {
    if (::isatty(STDOUT_FILENO)) {
      error = "standard output is a terminal; pipe it into Wireshark or tshark (vci_sim --capture - | wireshark -k -i -)";
      return nullptr;
    }
    // Duplicated before dup2 below replaces descriptor 1, or the way to the pipe would be lost.
    // The lower bound of 3 keeps the copy clear of the standard descriptors.
    UniqueFd out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (out.get() < 0) {
      error = std::string("cannot take over standard output: ") + std::strerror(errno);
      return nullptr;
    }
    // Whatever the program prints from now on goes to standard error.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<BusCapture>(new BusCapture(std::move(out), "standard output", messages));
  }
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<BusCapture>(new BusCapture(std::move(file), path, messages));
}

BusCapture::BusCapture(UniqueFd fd, std::string name, std::ostream& messages)
    : fd_(std::move(fd)), name_(std::move(name)), messages_(messages) {
  // Started in the body, when all members are initialised, since WriteLoop uses the mutex, the
  // queue and the flags at once.
  writer_ = std::thread([this] { WriteLoop(); });
}

BusCapture::~BusCapture() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the writer cannot test its wait condition, miss the change and
    // then sleep through the notification.
    closing_ = true;
  }
  wake_.notify_one();
  // Returns once the writer has emptied the queue or given up after a failed write. The counts are
  // read after this, when they can no longer change.
  writer_.join();
  const CaptureCounts counts = Counts();
  messages_ << "vci_sim: capture: " << counts.frames << " CAN frames on the bus, " << counts.written
            << " written to " << name_;
  if (counts.dropped != 0) messages_ << ", " << counts.dropped << " dropped (the writer fell behind)";
  messages_ << std::endl;
}

void BusCapture::Record(BusSide from, const BusFrame& frame, uint64_t micros, uint32_t bit_rate) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the tests below, so the total also includes frames that are dropped or arrive
    // after a failure. The latter do not count as dropped, so written and dropped need not add up
    // to it.
    ++counts_.frames;
    if (failed_) return;
    // Only waiting frames count towards the limit; the batch that the writer has already taken
    // does not.
    if (queue_.size() >= kMaxQueuedCaptureFrames) {
      ++counts_.dropped;
      return;
    }
    queue_.push_back(Queued{from, frame, micros, bit_rate});
  }
  wake_.notify_one();
}

CaptureCounts BusCapture::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

// Runs on the writer thread and holds the mutex only to record a failure, never during the write,
// so Record does not wait for a slow reader.
bool BusCapture::WriteAll(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write just continues from `done`. A result of 0 is treated as a failure, since
    // retrying it could loop for ever.
    if (n <= 0) {
      // The error text is fetched first, because later calls may change errno.
      const std::string why = n < 0 ? std::strerror(errno) : "nothing written";
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
      // The writer ends after a failure, so nothing would ever take these frames; with failed_
      // set, Record adds no more.
      queue_.clear();
      messages_ << "vci_sim: capture stopped: " << name_ << ": " << why << std::endl;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void BusCapture::WriteLoop() {
  // A reader that went away must end the capture, not the process: the
  // signal of a write into a closed pipe stays blocked on this thread, and
  // the write fails with EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  // A pcapng file must begin with its section header, so this precedes all frames.
  if (!WriteAll(pcapng::SectionHeader("vci_sim"))) return;
  std::deque<Queued> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition is tested before sleeping, so a frame queued while the last batch was being
      // written is not missed.
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and everything written
      // Swapping takes the whole queue in one short step under the lock. `batch` must be empty
      // here, which the clear at the end of the loop ensures, or frames already written would
      // return to the queue.
      batch.swap(queue_);
    }
    // Each frame is written as soon as it is taken: no buffer holds it
    // back, so a live reader sees the bus as it goes.
    Bytes out;
    for (const Queued& queued : batch) {
      // A packet names its interface by the position of that interface's description in the file,
      // and interface_rates_ mirrors this order, so its entries must never be removed or moved.
      // Frames at 500000, 250000 and 500000 bit/s get the interfaces 0, 1 and 0.
      auto known = std::find(interface_rates_.begin(), interface_rates_.end(), queued.bit_rate);
      if (known == interface_rates_.end()) {
        const Bytes description = pcapng::InterfaceDescription(
            pcapng::kLinkTypeCanSocketCan, "can0", InterfaceDescription(queued.bit_rate), queued.bit_rate);
        out.insert(out.end(), description.begin(), description.end());
        interface_rates_.push_back(queued.bit_rate);
        // push_back may move the vector's storage and invalidates the end iterator, so the
        // position is taken afresh.
        known = interface_rates_.end() - 1;
      }
      const Bytes packet = pcapng::EnhancedPacket(
          static_cast<uint32_t>(known - interface_rates_.begin()), queued.micros,
          pcapng::SocketCanFrame(queued.frame),
          queued.from == BusSide::kTester ? pcapng::Direction::kOutbound : pcapng::Direction::kInbound);
      out.insert(out.end(), packet.begin(), packet.end());
    }
    if (!WriteAll(out)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Added only after the whole batch is out; a batch whose write fails partway is not counted
      // at all.
      counts_.written += batch.size();
    }
    batch.clear();
  }
}

}  // namespace tarvik::vcisim
