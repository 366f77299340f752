/*
 * The twenty exports of libTarvik_32: the fourteen J2534-1 v04.04 functions
 * and six PassThruNSTD extensions. This is the library's whole public
 * surface; every function returns a J2534 status and never throws.
 */
#ifndef TARVIK_32_H
#define TARVIK_32_H

#include <wchar.h>

#include "j2534.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TARVIK_BUILDING_LIBRARY) && defined(_WIN32)
#define TARVIK_EXPORT /* the module-definition file names the exports */
#elif defined(TARVIK_BUILDING_LIBRARY)
/* Keeps the exports visible when the library is compiled with hidden symbols by default; an export
   without it could then not be found by an application loading the library. */
#define TARVIK_EXPORT __attribute__((visibility("default")))
#else
#define TARVIK_EXPORT
#endif

/* The ID stored through pDeviceID is what PassThruClose, PassThruConnect,
   PassThruSetProgrammingVoltage and PassThruReadVersion take as DeviceID. */
TARVIK_EXPORT PT_LONG PT_CALL PassThruOpen(void* pName, PT_ULONG* pDeviceID);
TARVIK_EXPORT PT_LONG PT_CALL PassThruClose(PT_ULONG DeviceID);
TARVIK_EXPORT PT_LONG PT_CALL PassThruConnect(PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags,
                                      PT_ULONG BaudRate, PT_ULONG* pChannelID);
TARVIK_EXPORT PT_LONG PT_CALL PassThruDisconnect(PT_ULONG ChannelID);
/* pNumMsgs works both ways: the caller sets it to the room in pMsg, and on return it holds the
   number of messages read. It has to be set again before the next call. */
TARVIK_EXPORT PT_LONG PT_CALL PassThruReadMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs,
                                       PT_ULONG Timeout);
TARVIK_EXPORT PT_LONG PT_CALL PassThruWriteMsgs(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pNumMsgs,
                                        PT_ULONG Timeout);
TARVIK_EXPORT PT_LONG PT_CALL PassThruStartPeriodicMsg(PT_ULONG ChannelID, PASSTHRU_MSG* pMsg, PT_ULONG* pMsgID,
                                               PT_ULONG TimeInterval);
TARVIK_EXPORT PT_LONG PT_CALL PassThruStopPeriodicMsg(PT_ULONG ChannelID, PT_ULONG MsgID);
/* A flow control filter for ISO15765 needs pFlowControlMsg; pass and block filters take NULL
   there. The ID stored through pFilterID belongs to this channel and goes to PassThruStopMsgFilter
   together with it. */
TARVIK_EXPORT PT_LONG PT_CALL PassThruStartMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterType, PASSTHRU_MSG* pMaskMsg,
                                             PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg,
                                             PT_ULONG* pFilterID);
TARVIK_EXPORT PT_LONG PT_CALL PassThruStopMsgFilter(PT_ULONG ChannelID, PT_ULONG FilterID);
TARVIK_EXPORT PT_LONG PT_CALL PassThruSetProgrammingVoltage(PT_ULONG DeviceID, PT_ULONG PinNumber, PT_ULONG Voltage);
TARVIK_EXPORT PT_LONG PT_CALL PassThruReadVersion(PT_ULONG DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                          char* pApiVersion);
TARVIK_EXPORT PT_LONG PT_CALL PassThruGetLastError(char* pErrorDescription);
/* IoctlID decides what the two untyped pointers mean, and the compiler cannot check them: reading
   or setting configuration takes an SCONFIG_LIST as pInput, a five-baud initialisation an
   SBYTE_ARRAY on both sides. */
TARVIK_EXPORT PT_LONG PT_CALL PassThruIoctl(PT_ULONG ChannelID, PT_ULONG IoctlID, void* pInput, void* pOutput);

TARVIK_EXPORT PT_LONG PT_CALL PassThruNSTDFlashInfo(char* SerialNumber, char* VersionSoftware, char* DateTime,
                                            char* Device, char* MacAddress, char* MacVer);
TARVIK_EXPORT PT_LONG PT_CALL PassThruNSTDLoadLibrary(const char* pLibrary);
TARVIK_EXPORT PT_LONG PT_CALL PassThruNSTDSaveLog(const char* pLogFile);
/* The explicit void matters to C callers, where empty parentheses traditionally leave the
   arguments unchecked. */
TARVIK_EXPORT PT_LONG PT_CALL PassThruNSTDUnloadLibrary(void);
TARVIK_EXPORT PT_LONG PT_CALL PassThruNSTDWriteToLogA(const char* pText);
/* wchar_t is 16 bits wide on Windows and usually 32 elsewhere, so the caller must be built with
   the same width as the library. */
TARVIK_EXPORT PT_LONG PT_CALL PassThruNSTDWriteToLogW(const wchar_t* pText);

#ifdef __cplusplus
}
#endif

#endif /* TARVIK_32_H */
