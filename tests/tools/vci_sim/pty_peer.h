// The library's side of the simulator's serial line for tests: opens a tty
// path like the library would (raw), writes request bytes and reads answer
// bytes with a time-out. Also builds frames and hex texts for expectations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tarvik::vcisim::testing {

using Bytes = std::vector<uint8_t>;

// Long enough for any answer the simulator owes; reached only when a test fails.
constexpr int kReadTimeoutMs = 3000;

class PtyPeer {
 public:
  explicit PtyPeer(const std::string& path);
  // Takes over an open tty descriptor.
  explicit PtyPeer(int fd);
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  void Write(const Bytes& bytes);
  // Exactly `n` bytes, or fewer when the time-out ran out first.
  Bytes Read(size_t n);
  // One answer frame from its start byte to its end byte (bytes before the
  // start byte are skipped); shorter when the time-out ran out first.
  Bytes ReadFrame();

 private:
  int fd_ = -1;
};

// Request frames, built here independently of the simulator's codec.
Bytes ShortFrame(uint8_t command, const Bytes& data = {});
Bytes LongFrame(uint8_t command, const Bytes& data);
// Appends the checksum over all bytes after the start byte, then the end byte.
Bytes Sealed(Bytes head, const Bytes& data = {});
Bytes Concat(std::initializer_list<Bytes> parts);
std::string Hex(const Bytes& bytes);

}  // namespace tarvik::vcisim::testing
