// Shared pieces of the link unit tests: answer frames as the VCI sends them,
// a capture of the trace and frame-dump hooks, and a fixture with a link on a
// scripted transport and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/link/answer_parser.h"
#include "driver/link/link.h"
#include "driver/link/link_trace.h"
#include "driver/transport/timing.h"
#include "tests/driver/link/scripted_transport.h"
#include "tests/support/test_clocks.h"

namespace tarvik::testing {

// An answer frame: status 0 carries a length (two bytes, low first, for the
// echoes that use one) and the data; any other status carries neither.
inline std::vector<uint8_t> AnswerFrame(uint8_t echo, uint8_t status, const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> body{echo, status};
  if (status == 0) {
    body.push_back(static_cast<uint8_t>(data.size()));
    if (HasWideLength(echo)) body.push_back(static_cast<uint8_t>(data.size() >> 8));
    body.insert(body.end(), data.begin(), data.end());
  }
  uint8_t sum = 0;
  for (uint8_t byte : body) sum = static_cast<uint8_t>(sum + byte);
  std::vector<uint8_t> frame(body.size() + 3);
  frame.front() = 0x02;
  std::copy(body.begin(), body.end(), frame.begin() + 1);
  frame[frame.size() - 2] = sum;
  frame.back() = 0x03;
  return frame;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct DumpedFrame {
  uint8_t command;
  FrameKind kind;
  std::vector<uint8_t> bytes;
};

// Captures both hooks for its lifetime.
class TraceCapture {
 public:
  TraceCapture() {
    Lines().clear();
    Dumps().clear();
    previous_trace_ = SetLinkTraceHook(&OnTrace);
    previous_dump_ = SetFrameDumpHook(&OnDump);
  }
  ~TraceCapture() {
    SetLinkTraceHook(previous_trace_);
    SetFrameDumpHook(previous_dump_);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<DumpedFrame>& Dumps() {
    static std::vector<DumpedFrame> dumps;
    return dumps;
  }

 private:
  static void OnTrace(const char* format, std::va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    Lines().emplace_back(text);
  }
  static void OnDump(uint8_t command, FrameKind kind, const uint8_t* bytes, size_t length) {
    Dumps().push_back({command, kind, std::vector<uint8_t>(bytes, bytes + length)});
  }

  LinkTraceHook previous_trace_;
  FrameDumpHook previous_dump_;
};

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    auto transport = std::make_unique<ScriptedTransport>(clock_);
    transport_ = transport.get();
    link_.AttachTransport(std::move(transport));
  }
  ~LinkTest() override { SetPumpMessagesHook(nullptr); }

  // The reply to the next write: `bytes` arriving `after_ms` later.
  void Reply(const std::vector<uint8_t>& bytes, uint32_t after_ms = 10) {
    transport_->QueueReply({{after_ms, bytes}});
  }
  void Silence() { transport_->QueueReply({}); }

  // The command byte of each frame written, in order.
  std::vector<uint8_t> WrittenCommands() const {
    std::vector<uint8_t> commands;
    for (const auto& write : transport_->Writes()) {
      commands.push_back(write.bytes.size() > 1 && write.bytes[1] == 0xAA ? write.bytes[4] : write.bytes[1]);
    }
    return commands;
  }

  ManualClock clock_{1000};
  ClockOverride clock_override_{clock_};
  TraceCapture trace_;
  Link link_;
  ScriptedTransport* transport_ = nullptr;
};

}  // namespace tarvik::testing
