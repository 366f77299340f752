// Bounds for the waits that guard a test against a hang. They are never
// speed limits: the sanitizers slow a program several times over, so under
// them every bound grows by kSanitizerSlowdown.
#pragma once

#include <chrono>

namespace tarvik::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// How long to wait for something that takes at most `base` in a plain
// build on an idle machine.
inline std::chrono::milliseconds HangBound(std::chrono::milliseconds base) { return base * kSanitizerSlowdown; }

}  // namespace tarvik::testing
