// The call record: an INI file "FileOut%08X.ini" in the log folder whose
// sections hold the arguments and results of the main calls as numbers.
// Sections are numbered by four counters that start at 0 when the library
// is loaded and are never reset. Written under LibraryLock only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/api/j2534.h"
#include "driver/api/profile_writer.h"

namespace tarvik {

struct CallRecordCounters {
  uint32_t Connect = 0;
  uint32_t Disconnect = 0;
  uint32_t Read = 0;
  uint32_t Write = 0;
};

CallRecordCounters& RecordCounters();

// Records kept in the log folder: starting a record removes the oldest
// beyond this many.
constexpr size_t kKeptCallRecords = 100;

// Creates the log folder and a fresh, empty record named after the current
// time: "FileOut%08X.ini", or "FileOut%08X-2.ini", "-3" ... when that name
// is taken (a second record in the same second, or another process's).
// The previous records stay on disk, the newest kKeptCallRecords of them
// (this one included); older ones are removed.
void StartCallRecord();

// What names a record: seconds since 1970, low 32 bits. Tests set their
// own source; nullptr restores the system clock. Returns the previous one.
using RecordTimeSource = uint32_t (*)();
RecordTimeSource SetRecordTimeSource(RecordTimeSource source);

// The path of the current record; empty before the first StartCallRecord.
const std::string& CallRecordPath();

// "[" then " 0x%02X " per byte then "]", at most 2047 characters: bytes
// that would not fit are left out. A NULL array with bytes is empty.
std::string ByteListText(const unsigned char* bytes, uint32_t count);

// One section, collected key by key and written whole. A value read
// through a NULL pointer is recorded empty.
class RecordSection {
 public:
  explicit RecordSection(std::string name) : name_(std::move(name)) { entries_.reserve(kTypicalKeys); }

  RecordSection& Int(const char* key, PT_ULONG value);
  RecordSection& IntAt(const char* key, const PT_ULONG* pointer);
  RecordSection& Text(const char* key, std::string value);

  // Writes into the current record; does nothing before StartCallRecord.
  // Failures are silent.
  void Write() const;

 private:
  static constexpr size_t kTypicalKeys = 10;  // the longest section has nine
  std::string name_;
  ProfileEntries entries_;
};

}  // namespace tarvik
