/*
 * Keeps the current INI record and builds the sections written into it. StartCallRecord claims a
 * new file name, remembers its path and removes older records; RecordSection::Write then sends
 * sections to that path, and an empty path turns writing off. Int, IntAt, Text and ByteList all
 * fill a section through Add, in storage borrowed from the thread until the destructor hands it
 * back. The path and the counters are process-wide and have no lock of their own, so callers must
 * serialize their use.
 */
#include "driver/api/call_record.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/log_files.h"

namespace tarvik {
namespace {

std::string& RecordPath() {
  static std::string path;
  return path;
}

// Counts the brackets too: (2047 - 2) / 6 gives 340 whole items, so the longest list is 2 + 340 *
// 6 = 2042 characters.
constexpr size_t kByteListMax = 2047;

std::atomic<RecordTimeSource> time_source{&platform::UnixTimeLow32};

// Names tried for one second's record before the record is given up.
constexpr unsigned kRecordNameTries = 1000;

// The record's number and suffix when `name` is a call record's name
// ("FileOut%08X.ini" or "FileOut%08X-%u.ini"), for ordering by age.
std::optional<std::pair<uint32_t, uint32_t>> RecordOrder(const std::string& name) {
  constexpr size_t kPrefix = 7;  // "FileOut"
  constexpr size_t kDigits = 8;
  if (name.size() < kPrefix + kDigits + 4 || name.compare(0, kPrefix, "FileOut") != 0 ||
      name.compare(name.size() - 4, 4, ".ini") != 0) {
    return std::nullopt;
  }
  const std::string number = name.substr(kPrefix, kDigits);
  const std::string rest = name.substr(kPrefix + kDigits, name.size() - 4 - kPrefix - kDigits);
  const auto all_of = [](const std::string& text, const char* digits) {
    return !text.empty() && text.find_first_not_of(digits) == std::string::npos;
  };
  if (!all_of(number, "0123456789ABCDEF")) return std::nullopt;
  // A name without a suffix keeps 0 and so sorts before "-2" of the same second;
  // "FileOut0000001A-2.ini" gives {26, 2}.
  uint32_t suffix = 0;
  if (!rest.empty()) {
    // At most nine digits may follow the dash, which keeps the number within 32 bits; a lone "-"
    // fails because all_of rejects empty text.
    if (rest[0] != '-' || rest.size() > 10 || !all_of(rest.substr(1), "0123456789")) return std::nullopt;
    suffix = static_cast<uint32_t>(std::stoul(rest.substr(1)));
  }
  return std::make_pair(static_cast<uint32_t>(std::stoul(number, nullptr, 16)), suffix);
}

// Removes all but the newest kKeptCallRecords records of the folder.
void RemoveOldRecords(const std::string& folder) {
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> records;
  for (std::string& name : platform::FolderEntries(folder)) {
    // Files with other names never enter the list, so they are neither counted nor deleted.
    if (const auto order = RecordOrder(name)) records.emplace_back(*order, std::move(name));
  }
  if (records.size() <= kKeptCallRecords) return;
  const auto oldest_kept = records.end() - static_cast<std::ptrdiff_t>(kKeptCallRecords);
  // A split is enough, no full sort: with 103 records oldest_kept is index 3, and the three lowest
  // (number, suffix) pairs end up before it.
  std::nth_element(records.begin(), oldest_kept, records.end());
  for (auto record = records.begin(); record != oldest_kept; ++record) {
    platform::RemoveFile(folder + "/" + record->second);
  }
}

}  // namespace

CallRecordCounters& RecordCounters() {
  static CallRecordCounters counters;
  return counters;
}

void StartCallRecord() {
  // Cleared first, so that if no folder or name can be had, Write does nothing instead of adding
  // to the previous record.
  RecordPath().clear();
  const std::string folder = platform::LogFolder();
  if (folder.empty()) return;
  platform::CreateFolders(folder);
  const unsigned seconds = static_cast<unsigned>(time_source.load()());
  // The name is claimed by creating the file, so neither a second open in
  // the same second nor another process takes it too.
  for (unsigned suffix = 1; suffix <= kRecordNameTries; ++suffix) {
    char name[40];
    if (suffix == 1) {
      std::snprintf(name, sizeof name, "FileOut%08X.ini", seconds);
    } else {
      std::snprintf(name, sizeof name, "FileOut%08X-%u.ini", seconds, suffix);
    }
    const platform::FileClaim claim = platform::CreateNewFile(folder + "/" + name);
    if (claim == platform::FileClaim::kFailed) return;
    if (claim == platform::FileClaim::kClaimed) {
      RecordPath() = folder + "/" + name;
      break;
    }
  }
  RemoveOldRecords(folder);
}

RecordTimeSource SetRecordTimeSource(RecordTimeSource source) {
  return time_source.exchange(source != nullptr ? source : &platform::UnixTimeLow32);
}

const std::string& CallRecordPath() { return RecordPath(); }

namespace {

// Appends without clearing `text`, so ByteList can fill an entry's value in place. The bytes 01 AB
// give "[ 0x01  0xAB ]", with two spaces between items; no bytes give "[]".
void AppendByteList(const unsigned char* bytes, uint32_t count, std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr size_t kItemSize = 6;  // " 0x%02X "
  text.push_back('[');
  if (bytes != nullptr) {
    const size_t fitting = (kByteListMax - 2) / kItemSize;
    const size_t n = count < fitting ? count : fitting;
    text.reserve(text.size() + 1 + n * kItemSize);
    for (size_t i = 0; i < n; ++i) {
      const char item[kItemSize] = {' ', '0', 'x', kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F], ' '};
      text.append(item, kItemSize);
    }
  }
  text.push_back(']');
}

}  // namespace

std::string ByteListText(const unsigned char* bytes, uint32_t count) {
  std::string text;
  AppendByteList(bytes, count, text);
  return text;
}

// The name and the keys of a section being built: `used` entries of
// `entries`, whose strings keep their room from section to section.
struct RecordSection::Storage {
  std::string name;
  ProfileEntries entries;
  size_t used = 0;
  bool taken = false;
};

// Relies on own_ being declared before storage_: the lambda that binds storage_ may assign own_,
// which must already be constructed.
RecordSection::RecordSection(const char* name)
    : own_(nullptr), storage_([this]() -> Storage& {
        if (Storage* kept = TakeThreadStorage()) return *kept;
        own_ = std::make_unique<Storage>();
        return *own_;
      }()) {
  try {
    storage_.name.assign(name);
  } catch (...) {
    if (!own_) storage_.taken = false;  // no destructor gives it back
    throw;
  }
  // Only the count is reset; the old entries stay, and Add overwrites them to reuse their strings.
  storage_.used = 0;
}

// Once the delegated constructor has finished, an exception from the append runs the destructor,
// so the storage is released without a handler here.
RecordSection::RecordSection(const char* name, uint32_t number) : RecordSection(name) {
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  storage_.name.append(digits, static_cast<size_t>(end - digits));
}

RecordSection::~RecordSection() {
  if (!own_) storage_.taken = false;
}

// Use the returned reference before the next Add, which may grow the list and move its entries.
// Keys are not compared, so a repeated key adds a second entry.
std::string& RecordSection::Add(const char* key) {
  if (storage_.used == storage_.entries.size()) storage_.entries.emplace_back();
  auto& [entry_key, value] = storage_.entries[storage_.used++];
  entry_key.assign(key);
  value.clear();
  return value;
}

// Keeps the low 32 bits and prints them as signed, whatever the width of PT_ULONG: 0xFFFFFFFF is
// recorded as -1.
RecordSection& RecordSection::Int(const char* key, PT_ULONG value) {
  char digits[16];
  const char* end =
      std::to_chars(digits, digits + sizeof digits, static_cast<int32_t>(static_cast<uint32_t>(value))).ptr;
  Add(key).append(digits, static_cast<size_t>(end - digits));
  return *this;
}

RecordSection& RecordSection::IntAt(const char* key, const PT_ULONG* pointer) {
  return pointer != nullptr ? Int(key, *pointer) : Text(key, std::string_view());
}

RecordSection& RecordSection::Text(const char* key, std::string_view value) {
  Add(key).append(value);
  return *this;
}

RecordSection& RecordSection::ByteList(const char* key, const unsigned char* bytes, uint32_t count) {
  AppendByteList(bytes, count, Add(key));
  return *this;
}

// The span stops at `used`, so entries left over from a longer earlier section are not written.
void RecordSection::Write() const {
  if (RecordPath().empty()) return;
  WriteProfileSection(RecordPath(), storage_.name,
                      std::span<const ProfileEntry>(storage_.entries.data(), storage_.used));
}

// The flag and the storage belong to one thread and are not synchronized, so a section has to end
// on the thread that built it.
RecordSection::Storage* RecordSection::TakeThreadStorage() {
  thread_local RecordSection::Storage storage;
  if (storage.taken) return nullptr;
  storage.taken = true;
  return &storage;
}

}  // namespace tarvik
