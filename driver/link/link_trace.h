// The two diagnostic hooks of the link layer: the link trace (a printf-style
// report) and the frame dump (every request and answer frame). Both discard
// what they get unless a hook was installed; tests install capturing hooks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace tarvik {

enum class FrameKind : uint8_t {
  kAnswer = 0,
  kRequest = 1,
  kTimedOutAnswer = 2,
  kWrongEcho = 3,
};

using LinkTraceHook = void (*)(const char* format, std::va_list args);
using FrameDumpHook = void (*)(uint8_t command, FrameKind kind, const uint8_t* bytes, size_t length);

// Install a hook (nullptr: discard again); each returns the hook it replaced.
LinkTraceHook SetLinkTraceHook(LinkTraceHook hook);
FrameDumpHook SetFrameDumpHook(FrameDumpHook hook);

void LinkTrace(const char* format, ...);
void FrameDump(uint8_t command, FrameKind kind, const uint8_t* bytes, size_t length);

}  // namespace tarvik
