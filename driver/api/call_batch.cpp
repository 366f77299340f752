// The batch depth of each thread, and the writes a batch makes.
#include "driver/api/call_batch.h"

#include "driver/api/profile_writer.h"
#include "driver/api/trace_printer.h"

namespace tarvik {
namespace {

thread_local unsigned t_depth = 0;

}  // namespace

CallBatch::CallBatch() noexcept { ++t_depth; }

CallBatch::~CallBatch() {
  --t_depth;
  WriteBatchSoFar();
}

bool InCallBatch() noexcept { return t_depth > 0; }

void WriteBatchSoFar() noexcept {
  WriteHeldTrace();
  WriteHeldProfileSections();
}

}  // namespace tarvik
