// The VCI simulator: the device side of the link protocol over a
// pseudo-terminal (or any tty device). It parses short and long request
// frames, answers each with exactly one answer frame through a command
// dispatch table, repeats its last answer on CMD_REPEAT, runs pending
// commands through CMD_POLL, and injects faults per command so tests can
// drive every error path of the link layer. Tests link it as a library;
// tools/vci_sim/main.cpp wraps it as a program.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvik::vcisim {

// Command bytes the simulator itself understands.
constexpr uint8_t kCmdPing = 0x10;
constexpr uint8_t kCmdPoll = 0x12;
constexpr uint8_t kCmdRepeat = 0x6F;
constexpr uint8_t kCmdLinkTest = 0xAB;
// Status of an answer to a command that has no handler.
constexpr uint8_t kStatusUnknownCommand = 0xFE;

struct Request {
  uint8_t command = 0;
  bool long_frame = false;
  std::vector<uint8_t> data;
  std::vector<uint8_t> raw;  // the whole frame as received, start to end byte
};

// One answer of CMD_POLL for a pending command: the polled status (0 done,
// 1..22/24/25/39 progress, 0xFA/0xFB/0xFF failed, others refused) and, for
// status 0, the result payload.
struct PollStep {
  uint8_t status = 0;
  std::vector<uint8_t> payload;
};

struct Reply {
  uint8_t status = 0;
  std::vector<uint8_t> data;      // sent only with status 0
  std::vector<PollStep> pending;  // non-empty: answered 1, then polled step by step (the last step repeats)

  static Reply Ok(std::vector<uint8_t> data = {});
  static Reply Status(uint8_t status);
  static Reply Pending(std::vector<PollStep> steps);
};

using Handler = std::function<Reply(const Request&)>;

enum class FaultKind {
  kSilent,       // send nothing
  kWrongEcho,    // echo byte `value` (command + 1 when value is 0)
  kBadChecksum,  // checksum byte off by one
  kNoiseBefore,  // `value` noise bytes (never 0x02) before the start byte
  kBadEndByte,   // end byte 0x04 instead of 0x03
  kTrickle,      // `value` milliseconds between consecutive bytes
  kStatus,       // answer status `value` (no length, no data) instead
  kEchoAA,       // echo byte 0xAA
};

struct Fault {
  FaultKind kind = FaultKind::kSilent;
  uint32_t value = 0;
  int times = 1;  // answers it applies to; -1 for every answer
};

// Requests kept for Requests(): the oldest go first beyond this many.
constexpr size_t kKeptRequests = 1024;

// The VCI's serial line rate; with pacing, every byte takes 10 bit times.
constexpr uint32_t kLineBaud = 921600;

struct Options {
  std::string device;        // serve this tty instead of a new pseudo-terminal
  std::string com_dir;       // when set, make the symlink <com_dir>/COM<port_number> to the device
  uint32_t port_number = 1;
  // Pace both directions at the real line's rate: an answer starts only
  // once its request's bytes would have crossed the line, and leaves no
  // faster than the line carries it. Off: as fast as the tty.
  bool line_rate = false;
};

// Bytes and frames that crossed the line.
struct LineCounts {
  uint64_t bytes_in = 0;    // from the PC, noise and bad frames included
  uint64_t bytes_out = 0;   // to the PC
  uint64_t frames_in = 0;   // well-formed request frames
  uint64_t frames_out = 0;  // answers sent (a silent answer sends none)
};

class Simulator {
 public:
  // Opens the pseudo-terminal (or the device) in raw mode. Throws
  // std::runtime_error when that fails.
  explicit Simulator(Options options = {});
  ~Simulator();  // stops serving and removes the symlink it made
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The tty the library must open (the pseudo-terminal's slave side).
  const std::string& DevicePath() const;
  // The COM<n> symlink, empty when none was asked for.
  const std::string& ComLinkPath() const;

  // Serve on a thread of its own / stop it. Safe to call Stop twice.
  void Start();
  void Stop();
  // Serve on the calling thread until `stop` becomes true.
  void Run(const std::atomic<bool>& stop);

  // Dispatch table. Defaults: CMD_PING answers 0; CMD_LINK_TEST answers its
  // own data; CMD_REPEAT and CMD_POLL are built in.
  void SetHandler(uint8_t command, Handler handler);

  // `closed` runs on the serving thread each time a user of the
  // pseudo-terminal's slave closes it (the library's close, or the end of
  // its process), as a VCI notices its PC going away; but not while a
  // client still holds its advisory lock on the port (the close was another
  // program's, refused by that lock). Never for a device given with Options::device. Set it before
  // serving starts.
  void OnPortClosed(std::function<void()> closed);

  // The next `ms` real milliseconds every request goes unanswered (it is
  // still recorded), as while the device restarts. Handlers may call it:
  // the answer being made when it is called still goes out.
  void SilenceFor(uint32_t ms);

  // Faults for `command` queue in order; each answer takes the first one.
  void InjectFault(uint8_t command, Fault fault);
  void ClearFaults();

  // The newest kKeptRequests well-formed request frames received, in order
  // (repeats and polls included); how many of every command came since the
  // start or the last ClearRequests; and the count of frames dropped for a
  // bad checksum or shape.
  std::vector<Request> Requests() const;
  size_t RequestCount(uint8_t command) const;
  void ClearRequests();
  size_t BadFrames() const;
  LineCounts Counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::vcisim
