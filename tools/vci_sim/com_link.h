// The COM<n> symlink that points the library at the simulator's tty
// (the library maps port n to $TARVIK_COM_DIR/COM<n>). Made on
// construction, removed on destruction.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::vcisim {

class ComLink {
 public:
  // No link when `dir` is empty. A stale symlink of the same name is
  // replaced; anything else there is an error. Throws std::runtime_error.
  ComLink(const std::string& dir, uint32_t port_number, const std::string& target);
  ~ComLink();
  ComLink(const ComLink&) = delete;
  ComLink& operator=(const ComLink&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tarvik::vcisim
