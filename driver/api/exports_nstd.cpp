// The six PassThruNSTD extensions. FlashInfo and the two WriteToLog calls
// run without LibraryLock; the others take it like the J2534 exports.
#include "driver/api/call_trace.h"
#include "driver/api/export_call.h"
#include "driver/api/tarvik_32.h"
#include "driver/api/traced_calls.h"
#include "driver/rpc/device_info.h"
#include "platform/wide_text.h"

using tarvik::RunLocked;
using tarvik::RunUnlocked;
using tarvik::Status;
using tarvik::trace::Quietly;
namespace trace = tarvik::trace;

extern "C" {

PT_LONG PT_CALL PassThruNSTDFlashInfo(char* SerialNumber, char* VersionSoftware, char* DateTime, char* Device,
                              char* MacAddress, char* MacVer) {
  return RunUnlocked([&] {
    const Status status =
        tarvik::rpc::FlashInfo(SerialNumber, VersionSoftware, DateTime, Device, MacAddress, MacVer);
    if (trace::On()) {
      Quietly([&] {
        trace::FlashInfoResult(status, SerialNumber, VersionSoftware, DateTime, Device, MacAddress, MacVer);
      });
    }
    return status;
  });
}

// Loads nothing: with tracing on it starts the trace file afresh.
PT_LONG PT_CALL PassThruNSTDLoadLibrary(const char* pLibrary) {
  return RunLocked([&] {
    if (trace::On()) Quietly([&] { trace::LoadLibraryCall(pLibrary); });
    return Status{STATUS_NOERROR};
  });
}

// Saves nothing: the trace is already on disk.
PT_LONG PT_CALL PassThruNSTDSaveLog(const char* pLogFile) {
  return RunLocked([&] {
    if (trace::On()) Quietly([&] { trace::SaveLogCall(pLogFile); });
    return Status{STATUS_NOERROR};
  });
}

PT_LONG PT_CALL PassThruNSTDUnloadLibrary(void) {
  return RunLocked([] { return Status{STATUS_NOERROR}; });
}

PT_LONG PT_CALL PassThruNSTDWriteToLogA(const char* pText) {
  return RunUnlocked([&] {
    // The text is in the system's narrow encoding (the ANSI code page on Windows).
    if (!trace::On()) return Status{STATUS_NOERROR};
    Quietly([&] {
      trace::WriteToLog(pText != nullptr ? tarvik::platform::WideFromSystemNarrow(pText) : std::wstring());
    });
    return Status{STATUS_NOERROR};
  });
}

PT_LONG PT_CALL PassThruNSTDWriteToLogW(const wchar_t* pText) {
  return RunUnlocked([&] {
    if (trace::On()) Quietly([&] { trace::WriteToLog(pText != nullptr ? std::wstring(pText) : std::wstring()); });
    return Status{STATUS_NOERROR};
  });
}

}  // extern "C"
