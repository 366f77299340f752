// The goals of the benchmark figures, all in one place, and the one line
// form in which a benchmark reports a figure against its goal:
//   [figure] LABEL = VALUE UNIT (goal OP GOAL UNIT: met)
// scripts/bench.sh collects these lines into its table, so every goal is
// written here once.
#pragma once

#include <cstdio>

namespace tarvik::bench {

enum class Bound { kAtMost, kAtLeast };

struct Goal {
  const char* label;  // what the table calls it
  Bound bound;
  double value;
  const char* unit;
};

// clang-format off
inline constexpr Goal kRoundTripShare{"round trip CPU / line time", Bound::kAtMost, 2.5, "%"};
inline constexpr Goal kTraceCost{"round-trip rate lost to tracing", Bound::kAtMost, 10.0, "%"};
inline constexpr Goal kUploadRatio{"128 KB upload / line time", Bound::kAtMost, 1.05, "x"};
inline constexpr Goal kVinRate{"VIN requests, line-rate pacing", Bound::kAtLeast, 299.0, "/s"};
inline constexpr Goal kSilentWaitCpu{"CPU while waiting out a silent answer", Bound::kAtMost, 0.01, "%"};
inline constexpr Goal kDownloadRatio{"200 MB download, engine / curl", Bound::kAtLeast, 1.0, "x"};
inline constexpr Goal kManifestCheck{"10,000-file manifest check, warm", Bound::kAtMost, 0.2, "s"};
inline constexpr Goal kSetupRatio{"setup generation / zip -qr", Bound::kAtMost, 1.2, "x"};
// clang-format on

inline bool Meets(const Goal& goal, double value) {
  return goal.bound == Bound::kAtMost ? value <= goal.value : value >= goal.value;
}

// Prints the figure's line; returns whether the goal is met.
inline bool PrintFigure(const Goal& goal, double value) {
  const bool met = Meets(goal, value);
  std::printf("[figure] %s = %.3f %s (goal %s %g %s: %s)\n", goal.label, value, goal.unit,
              goal.bound == Bound::kAtMost ? "<=" : ">=", goal.value, goal.unit, met ? "met" : "MISSED");
  return met;
}

}  // namespace tarvik::bench
