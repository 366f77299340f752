#include "driver/api/call_trace.h"

#include "driver/api/j2534_names.h"
#include "driver/api/trace_args.h"
#include "driver/api/trace_printer.h"
#include "driver/rpc/device_info.h"
#include "driver/rpc/device_state.h"
#include "platform/wide_text.h"

namespace tarvik::trace {
namespace {

bool NeedsErrorText(Status status) {
  return status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY;
}

// The status as DescribeValue gives it, printed as its value and name.
void PrintResult(Status status, const std::wstring* error_text) {
  const auto value = static_cast<uint32_t>(status);
  const wchar_t* name = ValueName(value, NameTable::kStatus);
  if (error_text == nullptr) {
    TracePrint(L"  %.3fs %lu:%s\n", TraceClock(), UnsignedArg(value), name);
  } else {
    TracePrint(L"  %.3fs %lu:%s '%s'\n", TraceClock(), UnsignedArg(value), name, error_text->c_str());
  }
}

}  // namespace

std::wstring WideText(const char* text, size_t limit) {
  if (text == nullptr) return std::wstring();
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return platform::WideFromUtf8(std::string_view(text, length));
}

bool On() { return TheDeviceState().LoggingEnabled.load(); }

std::wstring FetchErrorText() {
  // The library's reason whole: PassThruGetLastError cuts it to its buffer.
  const std::string& failure = TheDeviceState().LastFailure;
  if (!failure.empty()) return platform::WideFromUtf8(failure);
  char text[rpc::kJ2534TextSize] = {};
  rpc::GetLastError(text);
  return WideText(text, sizeof text);
}

void TraceResult(Status status) {
  if (!NeedsErrorText(status)) return PrintResult(status, nullptr);
  // After a call that lost the VCI the text is the library's own reason,
  // given without asking the VCI again (PassThruGetLastError answers alike).
  const std::wstring text = FetchErrorText();
  PrintResult(status, &text);
}

void TraceResultUnlocked(Status status) {
  const std::wstring empty;
  PrintResult(status, NeedsErrorText(status) ? &empty : nullptr);
}

}  // namespace tarvik::trace
