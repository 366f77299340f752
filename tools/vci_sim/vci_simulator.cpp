// The simulator's serving loop: reads request frames from the tty, records
// them, answers each through the dispatcher (or replays the last answer on
// CMD_REPEAT), and writes the answer with any injected fault applied.

#include "tools/vci_sim/vci_simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tools/vci_sim/answer_faults.h"
#include "tools/vci_sim/com_link.h"
#include "tools/vci_sim/dispatcher.h"
#include "tools/vci_sim/frame_codec.h"
#include "tools/vci_sim/tty_port.h"
#include "tools/vci_sim/unique_fd.h"

namespace tarvik::vcisim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often Run() looks at its stop flag when nothing else wakes it.
constexpr int kRunPollMs = 100;
// One byte on the line: a start bit, 8 data bits and a stop bit.
constexpr auto kByteTime = std::chrono::nanoseconds(10 * 1'000'000'000LL / kLineBaud);
// How long a close notice waits for the closer's lock on the port to go
// before the lock counts as another client's (the kernel drops it within
// the closing call; a client that reopens at once meets its session's end
// at its identification anyway).
constexpr auto kLockReleaseWait = std::chrono::milliseconds(20);
// Paced answers are written in pieces of this many bytes, each when its
// last byte would have crossed the line.
constexpr size_t kPacedPiece = 32;

UniqueFd MakeWakeFd() {
  UniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (fd.get() < 0) throw std::runtime_error(std::string("cannot make an eventfd: ") + std::strerror(errno));
  return fd;
}

// Close notifications of the pseudo-terminal's slave (the simulator's own
// keeper never closes it while serving); none for a device. Without a
// watch (the user's inotify instances used up) closes go unnoticed and
// only the next open ends a session, so that is no reason to fail.
UniqueFd WatchCloses(const Options& options, const std::string& slave) {
  if (!options.device.empty()) return UniqueFd();
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd.get() < 0 || ::inotify_add_watch(fd.get(), slave.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace

struct Simulator::Impl {
  explicit Impl(const Options& options)
      : port(options.device),
        link(options.com_dir, options.port_number, port.path()),
        wake(MakeWakeFd()),
        closes(WatchCloses(options, port.path())),
        line_rate(options.line_rate) {}

  bool ShouldStop() const { return stopping.load() || (run_stop != nullptr && run_stop->load()); }
  // Serves until a stop; false when it ended early, for a stop or a failure
  // of the tty (kept in `failure`).
  bool Serve();
  bool Feed(const uint8_t* bytes, size_t n);
  bool Respond(Request request);
  bool Send(const Transmission& transmission);
  bool WriteAll(const uint8_t* bytes, size_t n);
  // Waits for `events` on the tty (none: only the time-out or a stop).
  // False when serving must stop.
  bool Wait(short events, int timeout_ms);
  bool Pause(uint32_t ms);
  // Sleeps until `when`, to the nanosecond the system gives; false when
  // serving must stop.
  bool PauseUntil(SteadyClock::time_point when);
  // Writes an answer no faster than the line carries it, starting once the
  // request that caused it has crossed the line.
  bool SendPaced(const std::vector<uint8_t>& bytes);
  // Keeps the reason the tty failed for Run() to report; returns false.
  bool Failed(const std::string& what);
  // Reads the close notifications and reports the end of the client's
  // session; false when serving must stop.
  bool TakeCloses();

  TtyPort port;
  ComLink link;
  UniqueFd wake;
  UniqueFd closes;
  std::function<void()> port_closed;
  const bool line_rate;
  SteadyClock::time_point inbound_free{};
  SteadyClock::time_point outbound_free{};
  Dispatcher dispatcher;
  RequestParser parser;

  mutable std::mutex mutex;  // guards the members below
  // The newest kKeptRequests requests, and every request counted by its
  // command: memory stays flat however long a client goes on.
  std::deque<Request> requests;
  std::array<uint64_t, 256> request_counts{};
  size_t bad_frames = 0;
  FaultQueue faults;
  std::optional<Answer> last_answer;  // as meant to be sent, before faults
  SteadyClock::time_point silent_until{};
  LineCounts counts;

  std::thread thread;
  std::atomic<bool> stopping{false};
  const std::atomic<bool>* run_stop = nullptr;  // Run()'s flag while Run serves
  int idle_poll_ms = -1;
  std::string failure;
};

bool Simulator::Impl::Failed(const std::string& what) {
  failure = what + ": " + std::strerror(errno);
  return false;
}

bool Simulator::Impl::Wait(short events, int timeout_ms) {
  // A negative descriptor is skipped, so a hung-up tty cannot end a pause early.
  pollfd fds[2] = {{events != 0 ? port.fd() : -1, events, 0}, {wake.get(), POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return Failed("poll");
  return !ShouldStop();
}

bool Simulator::Impl::Pause(uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return !ShouldStop();
    const int64_t slice = idle_poll_ms < 0 ? left.count() : std::min<int64_t>(left.count(), idle_poll_ms);
    if (!Wait(0, static_cast<int>(slice))) return false;
  }
}

bool Simulator::Impl::PauseUntil(SteadyClock::time_point when) {
  for (;;) {
    const auto left = when - SteadyClock::now();
    if (left.count() <= 0 || ShouldStop()) return !ShouldStop();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd fd{wake.get(), POLLIN, 0};
    if (::ppoll(&fd, 1, &wait, nullptr) < 0 && errno != EINTR) return Failed("ppoll");
  }
}

bool Simulator::Impl::SendPaced(const std::vector<uint8_t>& bytes) {
  // Deadlines count from the answer's start, so a late wake-up is caught up
  // by the next piece instead of adding to every one after it.
  const SteadyClock::time_point start = std::max({outbound_free, inbound_free, SteadyClock::now()});
  outbound_free = start + kByteTime * static_cast<int64_t>(bytes.size());
  for (size_t from = 0; from < bytes.size(); from += kPacedPiece) {
    const size_t n = std::min(kPacedPiece, bytes.size() - from);
    if (!PauseUntil(start + kByteTime * static_cast<int64_t>(from + n))) return false;
    if (!WriteAll(bytes.data() + from, n)) return false;
  }
  return true;
}

bool Simulator::Impl::WriteAll(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(port.fd(), bytes, n);
    if (written > 0) {
      bytes += written;
      n -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      if (!Wait(POLLOUT, idle_poll_ms)) return false;
    } else if (written < 0 && errno != EINTR) {
      return Failed("write");
    }
  }
  return true;
}

bool Simulator::Impl::Send(const Transmission& transmission) {
  const std::vector<uint8_t>& bytes = transmission.bytes;
  if (!bytes.empty()) {
    std::lock_guard lock(mutex);
    counts.bytes_out += bytes.size();
    ++counts.frames_out;
  }
  if (transmission.gap_ms == 0) return line_rate ? SendPaced(bytes) : WriteAll(bytes.data(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && !Pause(transmission.gap_ms)) return false;
    if (!WriteAll(&bytes[i], 1)) return false;
  }
  return true;
}

bool Simulator::Impl::Respond(Request request) {
  const uint8_t command = request.command;
  std::optional<Answer> answer;
  {
    std::lock_guard lock(mutex);
    ++request_counts[command];
    if (requests.size() == kKeptRequests) requests.pop_front();
    requests.push_back(request);
    ++counts.frames_in;
    if (SteadyClock::now() < silent_until) return true;
    if (command == kCmdRepeat) {
      answer = last_answer.value_or(Answer{kCmdRepeat, kStatusUnknownCommand, {}});
    }
  }
  if (!answer) {
    answer = dispatcher.Dispatch(request);
    std::lock_guard lock(mutex);
    last_answer = answer;
  }
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex);
    fault = faults.Take(command);
  }
  return Send(Transmit(*answer, fault));
}

bool Simulator::Impl::Feed(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n && !ShouldStop(); ++i) {
    switch (parser.Feed(bytes[i])) {
      case RequestParser::Result::kNeedMore:
        break;
      case RequestParser::Result::kBadFrame: {
        std::lock_guard lock(mutex);
        ++bad_frames;
        break;
      }
      case RequestParser::Result::kFrame:
        if (!Respond(parser.TakeRequest())) return false;
        break;
    }
  }
  return true;
}

bool Simulator::Impl::TakeCloses() {
  // Events of one watch without names: whole inotify_event records.
  alignas(inotify_event) std::array<uint8_t, 64 * sizeof(inotify_event)> events;
  bool closed = false;
  for (;;) {
    const ssize_t n = ::read(closes.get(), events.data(), events.size());
    if (n > 0) {
      closed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Failed("read close notifications");
    break;
  }
  if (!closed) return true;
  // A session ends when its client goes, not when another program opens the
  // port, finds it locked by the client and closes it again. The closer's
  // lock goes a moment after its close is reported, hence a short look.
  const auto deadline = SteadyClock::now() + kLockReleaseWait;
  while (port.LockedByAClient()) {
    if (SteadyClock::now() >= deadline) return true;
    if (!Pause(1)) return false;
  }
  port.ClearExclusive();
  if (port_closed) port_closed();
  return true;
}

bool Simulator::Impl::Serve() {
  std::array<uint8_t, 4096> buffer;
  while (!ShouldStop()) {
    pollfd fds[3] = {{port.fd(), POLLIN, 0}, {wake.get(), POLLIN, 0}, {closes.get(), POLLIN, 0}};
    if (::poll(fds, 3, idle_poll_ms) < 0) {
      if (errno == EINTR) continue;
      return Failed("poll");
    }
    // A close that came before the bytes now waiting belongs before them:
    // the new session's requests must not meet the old session's state.
    if ((fds[2].revents & POLLIN) && !TakeCloses()) return false;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(port.fd(), buffer.data(), buffer.size());
      if (n > 0) {
        {
          std::lock_guard lock(mutex);
          counts.bytes_in += static_cast<size_t>(n);
        }
        // Paced, these bytes finish crossing the line this much later; the
        // answer they lead to waits for that (SendPaced), so the request is
        // handled at once and the simulator sleeps only once per exchange.
        if (line_rate) {
          inbound_free = std::max(inbound_free, SteadyClock::now()) + kByteTime * static_cast<int64_t>(n);
        }
        if (!Feed(buffer.data(), static_cast<size_t>(n))) return false;
      } else if (n == 0) {
        errno = EIO;
        return Failed("read");
      } else if (errno != EAGAIN && errno != EINTR) {
        return Failed("read");
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      errno = EIO;
      return Failed("hang-up");
    }
  }
  return true;
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(options)) {}

Simulator::~Simulator() { Stop(); }

const std::string& Simulator::DevicePath() const { return impl_->port.path(); }

const std::string& Simulator::ComLinkPath() const { return impl_->link.path(); }

void Simulator::Start() {
  if (impl_->thread.joinable()) return;
  uint64_t drained = 0;
  while (::read(impl_->wake.get(), &drained, sizeof drained) > 0) {
  }
  impl_->stopping = false;
  impl_->run_stop = nullptr;
  impl_->idle_poll_ms = -1;
  impl_->thread = std::thread([impl = impl_.get()] { impl->Serve(); });
}

void Simulator::Stop() {
  impl_->stopping = true;
  const uint64_t one = 1;
  // Fails only when the counter is full, and then the loop is awake anyway.
  [[maybe_unused]] const ssize_t woken = ::write(impl_->wake.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

void Simulator::Run(const std::atomic<bool>& stop) {
  impl_->stopping = false;
  impl_->run_stop = &stop;
  impl_->idle_poll_ms = kRunPollMs;
  const bool ok = impl_->Serve();
  // Serving ends early both for a stop (Ctrl-C in the middle of an answer,
  // a pause or a look at a close) and for a failure of the tty; only a
  // failure is an error.
  const bool stopped = impl_->ShouldStop();
  impl_->run_stop = nullptr;
  if (!ok && !stopped) throw std::runtime_error("serving " + DevicePath() + " failed: " + impl_->failure);
}

void Simulator::SetHandler(uint8_t command, Handler handler) { impl_->dispatcher.SetHandler(command, std::move(handler)); }

void Simulator::OnPortClosed(std::function<void()> closed) { impl_->port_closed = std::move(closed); }

void Simulator::SilenceFor(uint32_t ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent_until = SteadyClock::now() + std::chrono::milliseconds(ms);
}

void Simulator::InjectFault(uint8_t command, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.Add(command, fault);
}

void Simulator::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.Clear();
}

std::vector<Request> Simulator::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return std::vector<Request>(impl_->requests.begin(), impl_->requests.end());
}

size_t Simulator::RequestCount(uint8_t command) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(impl_->request_counts[command]);
}

void Simulator::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
  impl_->request_counts.fill(0);
}

size_t Simulator::BadFrames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bad_frames;
}

LineCounts Simulator::Counts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->counts;
}

}  // namespace tarvik::vcisim
