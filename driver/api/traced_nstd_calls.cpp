// The trace of the PassThruNSTD extensions.
#include "driver/api/call_trace.h"
#include "driver/api/trace_printer.h"
#include "driver/api/traced_calls.h"
#include "driver/rpc/device_info.h"

namespace tarvik::trace {
namespace {

// `format` must hold exactly one %s, for a wide string. The converted text is a temporary that
// lives until TracePrint returns, so its c_str() must not be kept beyond this statement.
void PrintIdentityText(const wchar_t* format, const char* text) {
  TracePrint(format, WideText(text, rpc::kIdentityTextSize).c_str());
}

}  // namespace

void FlashInfoResult(Status status, const char* SerialNumber, const char* VersionSoftware, const char* DateTime,
                     const char* Device, const char* MacAddress, const char* MacVer) {
  PrintIdentityText(L"  SerialNumber:    %s\n", SerialNumber);
  PrintIdentityText(L"  VersionSoftware: %s\n", VersionSoftware);
  PrintIdentityText(L"  DateTime:        %s\n", DateTime);
  PrintIdentityText(L"  Device:          %s\n", Device);
  PrintIdentityText(L"  MacAddress:      %s\n", MacAddress);
  PrintIdentityText(L"  MacVer:          %s\n", MacVer);
  TraceResultUnlocked(status);
}

// The trace file is opened before the line is printed. The argument's content is not shown: it
// appears as "test" or as *NULL*.
void LoadLibraryCall(const void* pLibrary) {
  OpenTraceFile();
  TracePrint(L"%.3fs ++ PTLoadLibrary(%s)\n", TraceClock(), pLibrary != nullptr ? L"test" : L"*NULL*");
}

// Writes call and result together, so no separate result function follows; the status shown is
// fixed.
void SaveLogCall(const void* pLogFile) {
  TracePrint(L"%.3fs ++ PTSaveLog(%s)\n", TraceClock(), pLogFile != nullptr ? L"" : L"*NULL*");
  TraceResult(STATUS_NOERROR);
}

// The text goes in as an argument, not as the format, so a percent sign in it is printed as it
// stands.
void WriteToLog(const std::wstring& text) { TracePrint(L"%.3fs ** '%s'\n", TraceClock(), text.c_str()); }

}  // namespace tarvik::trace
