// Progress texts and speed measure.
#include "updater/engine/progress_texts.h"

#include <cstdio>

namespace tarvik::updater {

// Turns progress, counts, speed and clock values into text, and measures a rate from two positions
// at two times. The text functions keep no state. SpeedMeasure keeps one reference point, which a
// call moves forward whenever it does not return early. With kilobytes, 1536 of 4096 gives "1 KB
// of 4 KB (37%)", since each integer division drops its remainder.
std::string ProgressText(int64_t position, int64_t maximum, bool kilobytes, const std::string& of) {
  if (maximum == 0) return "";
  std::string percent = std::to_string(position * 100 / maximum);
  percent.insert(percent.begin(), '(');
  percent += "%)";
  if (!kilobytes) return percent;
  return std::to_string(position / 1024) + " KB " + of + " " + std::to_string(maximum / 1024) + " KB " + percent;
}

std::string CountedText(const std::string& name, int64_t k, int64_t n, const std::string& of) {
  return name + " (" + std::to_string(k) + " " + of + " " + std::to_string(n) + ")";
}

std::string SpeedText(int64_t bytes_per_second) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f KB/s", static_cast<double>(bytes_per_second) / 1024.0);
  return text;
}

std::string ClockText(int64_t seconds) {
  if (seconds < 0) return "--:--:--";
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::optional<SpeedMeasure::Result> SpeedMeasure::Measure(int64_t position, int64_t total, uint64_t now_ms,
                                                          uint32_t interval_ms) {
  std::optional<Result> result;
  // A reference at position 0 gives no result: the call only records its own position and time.
  if (reference_position_ != 0) {
    const uint64_t passed = now_ms - reference_ms_;
    // The reference stays where it is, so a later call measures over the whole time since then.
    if (passed < interval_ms) return result;
    if (passed > 0) {
      // From 102400 at 0 ms to 307200 at 2000 ms makes 102400 bytes per second; with a total of
      // 1126400, 8 seconds remain.
      const double rate = static_cast<double>(position - reference_position_) / (static_cast<double>(passed) * 0.001);
      Result measured{static_cast<int64_t>(rate), -1};
      if (rate > 0) measured.remaining_seconds = static_cast<int64_t>(static_cast<double>(total - position) / rate);
      result = measured;
    }
  }
  reference_position_ = position;
  reference_ms_ = now_ms;
  return result;
}

}  // namespace tarvik::updater
