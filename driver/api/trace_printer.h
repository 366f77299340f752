// The trace printer: every trace text of the library goes through
// TracePrint. While a trace file is open the text goes into it, an export
// call's texts in one write before its body and one as it returns (see
// CallBatch); otherwise it waits in TraceRing, 131072 wide characters that
// keep the newest text, until OpenTraceFile hands the ring to a new file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik {

// Formats with the C rules, except that "%s" takes a wide text. An open
// trace file receives the whole text, written through at once; the ring
// takes it cut to 99 characters.
void TracePrint(const wchar_t* format, ...);

// Inside a CallBatch the text for an open file is held instead, behind the
// text the thread already holds, and written by WriteHeldTrace. A text that
// does not come from the holding thread writes the held text first, so the
// file keeps the order in which the texts came.
//
// Writes, in one write, the text the calling thread holds; nothing when it
// holds none. CallBatch calls it as the body starts and as the call returns.
void WriteHeldTrace() noexcept;

// Closes an open trace file, creates the log folder, opens "Pass.log" in
// it emptied, writes the ring's pending text into it oldest first and
// empties the ring, and restarts TraceClock. The file is held by this
// process while open: when another process holds "Pass.log", this one
// opens "Pass-<pid>.log" instead and leaves the other's trace alone. When
// no file can be opened, texts keep going to the ring. Never fails the
// caller.
void OpenTraceFile();

// Seconds since the trace file was last opened (or since the library was
// loaded), on the library's clock.
double TraceClock();

// The ring's pending text, oldest first; the ring is empty afterwards.
std::wstring TakePendingTrace();

constexpr size_t kTraceRingSize = 131072;
constexpr size_t kTraceTextMax = 99;
constexpr char kTraceFileName[] = "Pass.log";
// The trace file of a process that found "Pass.log" held by another.
std::string ProcessTraceFileName(uint32_t process_id);

}  // namespace tarvik
