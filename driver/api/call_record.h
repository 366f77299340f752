// The call record: an INI file "FileOut%08X.ini" in the log folder whose
// sections hold the arguments and results of the main calls as numbers.
// Sections are numbered by four counters that start at 0 when the library
// is loaded and are never reset. Written under LibraryLock only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
// through a NULL pointer is recorded empty. The sections of a thread are
// built one after another in storage the thread keeps, so building one
// allocates nothing once the thread has built its first few; a section
// built while another is alive gets storage of its own.
class RecordSection {
 public:
  explicit RecordSection(const char* name);
  // The name followed by `number` in decimal: "PassThruReadMsgs-W" 3 is
  // "PassThruReadMsgs-W3".
  RecordSection(const char* name, uint32_t number);
  ~RecordSection();
  RecordSection(const RecordSection&) = delete;
  RecordSection& operator=(const RecordSection&) = delete;

  RecordSection& Int(const char* key, PT_ULONG value);
  RecordSection& IntAt(const char* key, const PT_ULONG* pointer);
  RecordSection& Text(const char* key, std::string_view value);
  // The bytes as ByteListText gives them.
  RecordSection& ByteList(const char* key, const unsigned char* bytes, uint32_t count);

  // Writes into the current record; does nothing before StartCallRecord.
  // Failures are silent.
  void Write() const;

 private:
  struct Storage;
  // The calling thread's storage, taken; nullptr while a section of the
  // thread holds it.
  static Storage* TakeThreadStorage();
  // The value of a new key, empty.
  std::string& Add(const char* key);

  std::unique_ptr<Storage> own_;  // only while the thread's storage is taken
  Storage& storage_;
};

}  // namespace tarvik
