// The progress arithmetic of the update worker: progress, speed and clock
// texts, and the speed measure that turns positions over time into a rate
// and a remaining time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::updater {

// "" when maximum is 0; "%i KB of %i KB (%i%%)" with `kilobytes`, else
// "(%i%%)". `of` is the word between the two sizes, in the window's
// language.
std::string ProgressText(int64_t position, int64_t maximum, bool kilobytes, const std::string& of = "of");

// "name (k of N)", with `of` as for ProgressText.
std::string CountedText(const std::string& name, int64_t k, int64_t n, const std::string& of = "of");

// "%.1f KB/s" of bytes per second / 1024.
std::string SpeedText(int64_t bytes_per_second);

// "%02i:%02i:%02i" of a count of seconds; "--:--:--" for a negative count
// (no rate to compute a remaining time from).
std::string ClockText(int64_t seconds);

class SpeedMeasure {
 public:
  struct Result {
    int64_t bytes_per_second;
    int64_t remaining_seconds;  // -1 when the rate is zero
  };

  void Reset() {
    reference_position_ = 0;
    reference_ms_ = 0;
  }

  // A new position at `now_ms`: a result once at least `interval_ms` have
  // passed since the reference (and the reference position is not 0).
  std::optional<Result> Measure(int64_t position, int64_t total, uint64_t now_ms, uint32_t interval_ms);

 private:
  int64_t reference_position_ = 0;
  uint64_t reference_ms_ = 0;
};

}  // namespace tarvik::updater
