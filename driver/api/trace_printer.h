// The trace printer: every trace text of the library goes through
// TracePrint. Texts wait in TraceRing, 131072 wide characters that keep the
// newest text, until a trace file takes them in order.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik {

// Formats with the C rules, except that "%s" takes a wide text, and cuts
// the result to 99 characters before it enters the ring.
void TracePrint(const wchar_t* format, ...);

// The ring's pending text, oldest first; the ring is empty afterwards.
std::wstring TakePendingTrace();

constexpr size_t kTraceRingSize = 131072;
constexpr size_t kTraceTextMax = 99;

}  // namespace tarvik
