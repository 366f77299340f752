#include "driver/api/trace_printer.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <vector>

#include "driver/transport/timing.h"
#include "platform/log_files.h"
#include "platform/wide_text.h"

namespace tarvik {
namespace {

// The newest kTraceRingSize characters; the oldest are overwritten.
class TraceRing {
 public:
  void Append(const std::wstring& text) {
    for (wchar_t c : text) {
      ring_[(start_ + count_) % kTraceRingSize] = c;
      if (count_ < kTraceRingSize) {
        ++count_;
      } else {
        start_ = (start_ + 1) % kTraceRingSize;
      }
    }
  }

  std::wstring Take() {
    std::wstring text;
    text.reserve(count_);
    for (size_t i = 0; i < count_; ++i) text.push_back(ring_[(start_ + i) % kTraceRingSize]);
    start_ = 0;
    count_ = 0;
    return text;
  }

 private:
  std::vector<wchar_t> ring_ = std::vector<wchar_t>(kTraceRingSize);
  size_t start_ = 0;
  size_t count_ = 0;
};

// The ring and the file. Three exports and the lock's contention notice
// print without LibraryLock, so the printer has a small lock of its own.
class Printer {
 public:
  void Print(std::wstring text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_.IsOpen()) {
      const std::string bytes = platform::Utf8FromWide(text);
      file_.Write(bytes.data(), bytes.size());
      return;
    }
    if (text.size() > kTraceTextMax) text.resize(kTraceTextMax);
    ring_.Append(text);
  }

  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    file_.Close();
    opened_at_ = ActiveClock().NowMs();
    const std::string folder = platform::LogFolder();
    platform::CreateFolders(folder);
    if (!file_.OpenEmptied(folder + "/" + kTraceFileName)) return;
    const std::string pending = platform::Utf8FromWide(ring_.Take());
    file_.Write(pending.data(), pending.size());
  }

  double Clock() {
    const uint32_t elapsed = ActiveClock().NowMs() - opened_at_.load();
    return elapsed / 1000.0;
  }

  std::wstring Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    return ring_.Take();
  }

 private:
  std::mutex mutex_;
  TraceRing ring_;
  platform::OutputFile file_;
  std::atomic<uint32_t> opened_at_{ActiveClock().NowMs()};
};

Printer& ThePrinter() {
  static Printer printer;
  return printer;
}

// The platform's wide formatting reads "%s" as a narrow text; the library's
// formats mean a wide one, so each plain %s becomes %ls. A format without
// any conversion (the dump lines built in memory) is used as it is.
const wchar_t* WideFormat(const wchar_t* format, std::wstring& out) {
  if (std::wcschr(format, L'%') == nullptr) return format;
  out.clear();
  for (const wchar_t* p = format; *p != L'\0'; ++p) {
    out.push_back(*p);
    if (*p != L'%') continue;
    // Copy flags, width and precision, then widen a bare s conversion.
    while (p[1] != L'\0' && std::wcschr(L"-+ #0123456789.*", p[1]) != nullptr) out.push_back(*++p);
    if (p[1] == L's') out.push_back(L'l');
    if (p[1] != L'\0') out.push_back(*++p);
  }
  return out.c_str();
}

std::wstring Format(const wchar_t* format, va_list args) {
  // Reused by each thread, so tracing a call allocates little.
  thread_local std::wstring wide_format;
  thread_local std::vector<wchar_t> buffer(256);
  const wchar_t* used_format = WideFormat(format, wide_format);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vswprintf(buffer.data(), buffer.size(), used_format, copy);
    va_end(copy);
    if (length >= 0) return std::wstring(buffer.data(), static_cast<size_t>(length));
    if (buffer.size() >= 65536) return std::wstring();  // not formattable
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

void TracePrint(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = Format(format, args);
  va_end(args);
  ThePrinter().Print(std::move(text));
}

void OpenTraceFile() { ThePrinter().Open(); }

double TraceClock() { return ThePrinter().Clock(); }

std::wstring TakePendingTrace() { return ThePrinter().Take(); }

}  // namespace tarvik
