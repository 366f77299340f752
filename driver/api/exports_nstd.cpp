// The six PassThruNSTD extensions. FlashInfo and the two WriteToLog calls
// run without LibraryLock; the others take it like the J2534 exports.
#include "driver/api/export_call.h"
#include "driver/api/tarvik_32.h"
#include "driver/rpc/device_info.h"

using tarvik::RunLocked;
using tarvik::RunUnlocked;
using tarvik::Status;

extern "C" {

PT_LONG PassThruNSTDFlashInfo(char* SerialNumber, char* VersionSoftware, char* DateTime, char* Device,
                              char* MacAddress, char* MacVer) {
  return RunUnlocked(
      [&] { return tarvik::rpc::FlashInfo(SerialNumber, VersionSoftware, DateTime, Device, MacAddress, MacVer); });
}

PT_LONG PassThruNSTDLoadLibrary(const char*) {
  return RunLocked([] { return Status{STATUS_NOERROR}; });
}

PT_LONG PassThruNSTDSaveLog(const char*) {
  return RunLocked([] { return Status{STATUS_NOERROR}; });
}

PT_LONG PassThruNSTDUnloadLibrary(void) {
  return RunLocked([] { return Status{STATUS_NOERROR}; });
}

PT_LONG PassThruNSTDWriteToLogA(const char*) {
  return RunUnlocked([] { return Status{STATUS_NOERROR}; });
}

PT_LONG PassThruNSTDWriteToLogW(const wchar_t*) {
  return RunUnlocked([] { return Status{STATUS_NOERROR}; });
}

}  // extern "C"
