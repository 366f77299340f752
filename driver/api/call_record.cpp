#include "driver/api/call_record.h"

#include <atomic>
#include <cstdio>

#include "platform/log_files.h"

namespace tarvik {
namespace {

std::string& RecordPath() {
  static std::string path;
  return path;
}

constexpr size_t kByteListMax = 2047;

std::atomic<RecordTimeSource> time_source{&platform::UnixTimeLow32};

}  // namespace

CallRecordCounters& RecordCounters() {
  static CallRecordCounters counters;
  return counters;
}

void StartCallRecord() {
  const std::string folder = platform::LogFolder();
  if (folder.empty()) {
    RecordPath().clear();
    return;
  }
  platform::CreateFolders(folder);
  char name[32];
  std::snprintf(name, sizeof name, "FileOut%08X.ini", static_cast<unsigned>(time_source.load()()));
  RecordPath() = folder + "/" + name;
}

RecordTimeSource SetRecordTimeSource(RecordTimeSource source) {
  return time_source.exchange(source != nullptr ? source : &platform::UnixTimeLow32);
}

const std::string& CallRecordPath() { return RecordPath(); }

std::string ByteListText(const unsigned char* bytes, uint32_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr size_t kItemSize = 6;  // " 0x%02X "
  std::string text = "[";
  if (bytes != nullptr) {
    const size_t fitting = (kByteListMax - 2) / kItemSize;
    const size_t n = count < fitting ? count : fitting;
    text.reserve(2 + n * kItemSize);
    for (size_t i = 0; i < n; ++i) {
      const char item[kItemSize] = {' ', '0', 'x', kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F], ' '};
      text.append(item, kItemSize);
    }
  }
  text.push_back(']');
  return text;
}

RecordSection& RecordSection::Int(const char* key, PT_ULONG value) {
  return Text(key, std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))));
}

RecordSection& RecordSection::IntAt(const char* key, const PT_ULONG* pointer) {
  return pointer != nullptr ? Int(key, *pointer) : Text(key, std::string());
}

RecordSection& RecordSection::Text(const char* key, std::string value) {
  entries_.emplace_back(key, std::move(value));
  return *this;
}

void RecordSection::Write() const {
  if (RecordPath().empty()) return;
  WriteProfileSection(RecordPath(), name_, entries_);
}

}  // namespace tarvik
