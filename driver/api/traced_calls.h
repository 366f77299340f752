// The trace of each export: its text lines in "Pass.log" and its sections
// in the call record. The ...Call functions run before the body, the
// ...Result functions after it; exports call them only while tracing is on.
// Every call has its call line, and a pointer argument prints as the
// caller's address.
#pragma once

#include <string>

#include "driver/api/j2534.h"
#include "driver/rpc/payload.h"

namespace tarvik::trace {

// PassThruOpen traces everything after its body; `new_trace` says whether
// the body ran, so that a new trace file and call record begin.
void OpenResult(Status status, bool new_trace, const void* pName, const PT_ULONG* pDeviceID);

void CloseCall(PT_ULONG DeviceID);
void CloseResult(Status status);

void ConnectCall(PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate,
                 const PT_ULONG* pChannelID);
void ConnectResult(Status status, PT_ULONG DeviceID, PT_ULONG ProtocolID, PT_ULONG Flags, PT_ULONG BaudRate,
                   const PT_ULONG* pChannelID);

void DisconnectCall(PT_ULONG ChannelID);
void DisconnectResult(Status status);

void ReadMsgsCall(PT_ULONG ChannelID, const PASSTHRU_MSG* pMsg, const PT_ULONG* pNumMsgs, PT_ULONG Timeout);
void ReadMsgsResult(Status status, const PASSTHRU_MSG* pMsg, const PT_ULONG* pNumMsgs, PT_ULONG requested);

void WriteMsgsCall(PT_ULONG ChannelID, const PASSTHRU_MSG* pMsg, const PT_ULONG* pNumMsgs, PT_ULONG Timeout);
void WriteMsgsResult(Status status, const PT_ULONG* pNumMsgs, PT_ULONG given);

void StartPeriodicMsgCall(PT_ULONG ChannelID, const PASSTHRU_MSG* pMsg, const PT_ULONG* pMsgID,
                          PT_ULONG TimeInterval);
void StartPeriodicMsgResult(Status status, const PT_ULONG* pMsgID);

void StopPeriodicMsgCall(PT_ULONG ChannelID, PT_ULONG MsgID);

void StartMsgFilterCall(PT_ULONG ChannelID, PT_ULONG FilterType, const PASSTHRU_MSG* pMaskMsg,
                        const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                        const PT_ULONG* pFilterID);
void StartMsgFilterResult(Status status, const PT_ULONG* pFilterID);

void StopMsgFilterCall(PT_ULONG ChannelID, PT_ULONG FilterID);

void SetProgrammingVoltageCall(PT_ULONG DeviceID, PT_ULONG PinNumber, PT_ULONG Voltage);

void ReadVersionCall(PT_ULONG DeviceID, const char* pFirmwareVersion, const char* pDllVersion,
                     const char* pApiVersion);
void ReadVersionResult(Status status, const char* pFirmwareVersion, const char* pDllVersion,
                       const char* pApiVersion);

void GetLastErrorCall(const char* pErrorDescription);
void GetLastErrorResult(Status status, const char* pErrorDescription);

void IoctlCall(PT_ULONG ChannelID, PT_ULONG IoctlID, const void* pInput, const void* pOutput);
void IoctlResult(Status status, PT_ULONG IoctlID, const void* pInput, const void* pOutput);

void FlashInfoResult(Status status, const char* SerialNumber, const char* VersionSoftware, const char* DateTime,
                     const char* Device, const char* MacAddress, const char* MacVer);
void LoadLibraryCall(const void* pLibrary);
void SaveLogCall(const void* pLogFile);
void WriteToLog(const std::wstring& text);

}  // namespace tarvik::trace
