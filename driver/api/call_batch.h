// CallBatch: one export call as the unit of trace writing, in two parts.
// While a batch lives on a thread, the trace text and the call-record
// sections that thread produces are held. WriteBatchSoFar, which the
// wrapper calls as the body starts, writes what the call produced before
// its body (the call line, the dumps of what it passes, the W section);
// the batch's end, as the call returns, writes what came after (the
// returned values, the result line, the R section). Each time each file
// gets one write, none when nothing is held, so a traced call costs at most
// two writes per file. A body that hangs, or a crash of the application
// during it, still leaves the call's first part on disk, and nothing of a
// returned call is ever lost. Text of another thread in between writes the
// held text first, so the files keep the order in which texts came; the
// lock's "Multi-threading error" is printed outside any batch and written
// at once. Batches nest (an export that calls another); each write-out
// writes what was held until then.
#pragma once

namespace tarvik {

class CallBatch {
 public:
  CallBatch() noexcept;
  ~CallBatch();
  CallBatch(const CallBatch&) = delete;
  CallBatch& operator=(const CallBatch&) = delete;
};

// Whether the calling thread is inside a CallBatch.
bool InCallBatch() noexcept;

// Writes what the calling thread holds, one write per file, and goes on
// holding what comes next.
void WriteBatchSoFar() noexcept;

}  // namespace tarvik
