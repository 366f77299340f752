// CallBatch: one export call as the unit of trace writing. While a batch
// lives on a thread, the trace text and the call-record sections that
// thread produces are held, and when it ends (the call returns) each file
// gets what the call produced in one write. Nothing is held across calls:
// a crash loses no text of a call that returned. Batches nest (an export
// that calls another); each end writes what was held until then.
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

}  // namespace tarvik
