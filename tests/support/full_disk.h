// A full disk for tests: while a FullDisk lives, writes past the first 64
// bytes of a file fail (the file size limit of the process, with its signal
// ignored), as they do when the disk has no room left.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace tarvik::testing {

class FullDisk {
 public:
  FullDisk() {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit small = previous_;
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  struct rlimit previous_ {};
  void (*previous_signal_)(int) = SIG_DFL;
};

}  // namespace tarvik::testing
