#include "driver/api/call_trace.h"

#include "driver/api/j2534_names.h"
#include "driver/api/trace_printer.h"
#include "driver/rpc/device_info.h"
#include "driver/rpc/device_state.h"
#include "driver/rpc/rpc_call.h"
#include "platform/wide_text.h"

namespace tarvik::trace {
namespace {

bool NeedsErrorText(Status status) {
  return status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY;
}

void PrintResult(Status status, const std::wstring* error_text) {
  const std::wstring name = DescribeValue(static_cast<uint32_t>(status), NameTable::kStatus);
  if (error_text == nullptr) {
    TracePrint(L"  %.3fs %s\n", TraceClock(), name.c_str());
  } else {
    TracePrint(L"  %.3fs %s '%s'\n", TraceClock(), name.c_str(), error_text->c_str());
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
  char text[rpc::kJ2534TextSize] = {};
  rpc::GetLastError(text);
  return WideText(text, sizeof text);
}

void TraceResult(Status status) {
  if (!NeedsErrorText(status)) return PrintResult(status, nullptr);
  // A call that lost the VCI in its carriage has already waited out its
  // silence; asking for the text would wait for it all over again.
  const bool vci_lost = status == ERR_DEVICE_NOT_CONNECTED && LastExchangeLostTheVci();
  const std::wstring text = vci_lost ? std::wstring() : FetchErrorText();
  PrintResult(status, &text);
}

void TraceResultUnlocked(Status status) {
  const std::wstring empty;
  PrintResult(status, NeedsErrorText(status) ? &empty : nullptr);
}

}  // namespace tarvik::trace
