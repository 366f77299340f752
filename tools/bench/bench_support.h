// Small helpers the benchmark programs share: the calling thread's CPU time,
// wall-clock milliseconds, a scratch COM folder that points port 1 at the
// simulator, and the bare line time of a byte count at 921,600 baud.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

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

// Milliseconds `bytes` take on the line: 10 bits each.
inline double LineMs(uint64_t bytes) { return bytes * 10.0 * 1000.0 / vcisim::kLineBaud; }

// A mkdtemp folder made TARVIK_COM_DIR for the life of the object.
class ComFolder {
 public:
  ComFolder() {
    char pattern[] = "/tmp/tarvik-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    if (!path_.empty()) ::setenv("TARVIK_COM_DIR", path_.c_str(), 1);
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

 private:
  std::string path_;
};

}  // namespace tarvik::bench
