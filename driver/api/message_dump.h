// The trace's dumps of what a call passes: flag words bit by bit, messages
// in their sent or received form, byte arrays and configuration lists.
// Every dump prints through TracePrint and reads nothing behind a NULL.
#pragma once

#include <cstdint>

#include "driver/api/j2534.h"
#include "driver/api/j2534_names.h"

namespace tarvik {

// Messages the application hands in are dumped sent, those handed back received.
enum class MessageForm { kSent, kReceived };

// Nothing for 0; otherwise one line: the title, then " bit:name" for every
// set bit from bit 0 upward.
void DumpBits(const wchar_t* title, uint32_t value, BitTable table);

// `*count` messages of `messages`, or a line saying which pointer is NULL.
void DumpMsgArray(const wchar_t* label, const PASSTHRU_MSG* messages, const PT_ULONG* count, MessageForm form);

// One message, or "  <label> is NULL".
void DumpOneMsg(const wchar_t* label, const PASSTHRU_MSG* message, MessageForm form);

void DumpSbyteArray(const wchar_t* label, const SBYTE_ARRAY* array);

void DumpConfigList(const SCONFIG_LIST* list);

}  // namespace tarvik
