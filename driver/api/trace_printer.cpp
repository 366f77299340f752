#include "driver/api/trace_printer.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/api/call_batch.h"
#include "driver/api/trace_format.h"
#include "driver/transport/timing.h"
#include "platform/log_files.h"
#include "platform/wide_text.h"

namespace tarvik {
namespace {

// Whether this thread may hold text in a batch: spares a call that traced
// nothing the printer's lock at its end.
thread_local bool t_holding = false;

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
  // An open file gets the text's UTF-8 formatted straight into the held
  // text of a batch, or into a buffer kept for the next text and written
  // through.
  void Print(const wchar_t* format, va_list args) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_.IsOpen()) {
      const std::thread::id self = std::this_thread::get_id();
      const bool batched = InCallBatch();
      if (!batched || holder_ != self) WriteHeld();
      if (batched) {
        holder_ = self;
        t_holding = true;
        const size_t before = held_.size();
        try {
          AppendFormattedUtf8(format, args, held_);
        } catch (...) {
          held_.resize(before);  // no half text is held
          throw;
        }
        return;
      }
      bytes_.clear();
      AppendFormattedUtf8(format, args, bytes_);
      file_.Write(bytes_.data(), bytes_.size());
      return;
    }
    std::wstring text = FormatWide(format, args);
    if (text.size() > kTraceTextMax) text.resize(kTraceTextMax);
    ring_.Append(text);
  }

  // The held text of the calling thread, when it holds some.
  void WriteHeldOf() {
    if (!t_holding) return;
    t_holding = false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (holder_ == std::this_thread::get_id()) WriteHeld();
  }

  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    WriteHeld();  // it belongs to the file that is closed now
    file_.Close();
    opened_at_ = ActiveClock().NowMs();
    const std::string folder = platform::LogFolder();
    if (folder.empty()) return;
    platform::CreateFolders(folder);
    // The shared name belongs to the process that holds it; another one
    // traces into a file of its own rather than empty a running trace.
    platform::FileClaim claim = file_.OpenOwnedEmptied(folder + "/" + kTraceFileName);
    if (claim == platform::FileClaim::kTaken) {
      claim = file_.OpenOwnedEmptied(folder + "/" + ProcessTraceFileName(platform::ProcessId()));
    }
    if (claim != platform::FileClaim::kClaimed) return;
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
  // Writes the held text, whoever holds it, and empties it.
  void WriteHeld() {
    if (!held_.empty()) file_.Write(held_.data(), held_.size());
    held_.clear();
    holder_ = std::thread::id();
  }

  std::mutex mutex_;
  TraceRing ring_;
  platform::OutputFile file_;
  std::string bytes_;
  std::string held_;             // a batch's texts, not yet written
  std::thread::id holder_;       // the thread whose batch they are
  std::atomic<uint32_t> opened_at_{ActiveClock().NowMs()};
};

Printer& ThePrinter() {
  static Printer printer;
  return printer;
}

}  // namespace

void TracePrint(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  ThePrinter().Print(format, args);
  va_end(args);
}

std::string ProcessTraceFileName(uint32_t process_id) { return "Pass-" + std::to_string(process_id) + ".log"; }

void WriteHeldTrace() noexcept {
  try {
    ThePrinter().WriteHeldOf();
  } catch (...) {
  }
}

void OpenTraceFile() { ThePrinter().Open(); }

double TraceClock() { return ThePrinter().Clock(); }

std::wstring TakePendingTrace() { return ThePrinter().Take(); }

}  // namespace tarvik
