// Owns one file descriptor and closes it once, so every exit path of the
// simulator's constructors and serving loop releases what it opened.
#pragma once

#include <unistd.h>

#include <utility>

namespace tarvik::vcisim {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    UniqueFd old(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace tarvik::vcisim
