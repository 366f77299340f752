// Small helpers the benchmark programs share: the calling thread's CPU time,
// wall-clock milliseconds, a step repeated for a while and timed, a scratch
// COM folder that points port 1 at the
// simulator, the link's serial transport opened on that port, the line
// traffic between two readings of the simulator's counts and the bare line
// time of a byte count at 921,600 baud.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "driver/link/link.h"
#include "driver/transport/serial_port.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::bench {

using Steady = std::chrono::steady_clock;

inline double ThreadCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline double MsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// A timed run of one step repeated: the steps that succeeded, wall and
// calling-thread CPU milliseconds, and whether it stopped at a failed step.
struct TimedRun {
  unsigned count = 0;
  double wall_ms = 0;
  double cpu_ms = 0;
  bool failed = false;
};

// Repeats `step` (a callable returning false on failure) for `length` or
// until a step fails.
template <typename Step>
TimedRun RunFor(Steady::duration length, Step step) {
  TimedRun run;
  const double cpu_start = ThreadCpuMs();
  const Steady::time_point start = Steady::now();
  while (Steady::now() - start < length) {
    if (!step()) {
      run.failed = true;
      break;
    }
    ++run.count;
  }
  run.wall_ms = MsSince(start);
  run.cpu_ms = ThreadCpuMs() - cpu_start;
  return run;
}

// Milliseconds `bytes` take on the line: 10 bits each.
inline double LineMs(uint64_t bytes) { return bytes * 10.0 * 1000.0 / vcisim::kLineBaud; }

// What crossed the line between the readings `before` and `after`.
inline vcisim::LineCounts CountsSince(const vcisim::LineCounts& before, const vcisim::LineCounts& after) {
  return {after.bytes_in - before.bytes_in, after.bytes_out - before.bytes_out, after.frames_in - before.frames_in,
          after.frames_out - before.frames_out};
}
inline uint64_t BytesBothWays(const vcisim::LineCounts& counts) { return counts.bytes_in + counts.bytes_out; }
inline uint64_t FramesBothWays(const vcisim::LineCounts& counts) { return counts.frames_in + counts.frames_out; }

// A mkdtemp folder made TARVIK_COM_DIR for the life of the object; a
// failure is reported on stderr and leaves ok() false.
class ComFolder {
 public:
  ComFolder() {
    char pattern[] = "/tmp/tarvik-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    if (path_.empty()) {
      std::perror("mkdtemp");
    } else {
      ::setenv("TARVIK_COM_DIR", path_.c_str(), 1);
    }
  }
  ~ComFolder() {
    if (path_.empty()) return;
    ::unsetenv("TARVIK_COM_DIR");
    ::rmdir(path_.c_str());
  }
  ComFolder(const ComFolder&) = delete;
  ComFolder& operator=(const ComFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Simulator options serving port 1 of this folder.
  vcisim::Options SimulatorOptions() const {
    vcisim::Options options;
    options.com_dir = path_;
    options.port_number = 1;
    return options;
  }

 private:
  std::string path_;
};

// Gives `link` the serial transport of port 1 and opens it; false, with the
// reason on stderr, when the port cannot be opened.
inline bool OpenPortOne(Link& link) {
  link.AttachTransport(std::make_unique<SerialTransport>(1));
  if (link.Transport()->Open()) return true;
  std::fprintf(stderr, "cannot open %s\n", SerialDevicePath(1).c_str());
  return false;
}

}  // namespace tarvik::bench
