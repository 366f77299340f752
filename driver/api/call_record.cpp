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
  std::string text = "[";
  if (bytes != nullptr) {
    char item[8];
    for (uint32_t i = 0; i < count; ++i) {
      const int n = std::snprintf(item, sizeof item, " 0x%02X ", static_cast<unsigned>(bytes[i]));
      if (text.size() + static_cast<size_t>(n) + 1 > kByteListMax) break;
      text.append(item, static_cast<size_t>(n));
    }
  }
  return text + "]";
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
