// Forwarding reports and frames to the installed hooks. The hooks are
// atomic so a test may swap them while another thread traces.

#include "driver/link/link_trace.h"

#include <atomic>

namespace tarvik {
namespace {

std::atomic<LinkTraceHook> g_trace_hook{nullptr};
std::atomic<FrameDumpHook> g_dump_hook{nullptr};

}  // namespace

LinkTraceHook SetLinkTraceHook(LinkTraceHook hook) { return g_trace_hook.exchange(hook); }

FrameDumpHook SetFrameDumpHook(FrameDumpHook hook) { return g_dump_hook.exchange(hook); }

void LinkTrace(const char* format, ...) {
  const LinkTraceHook hook = g_trace_hook.load();
  if (hook == nullptr) return;
  std::va_list args;
  va_start(args, format);
  hook(format, args);
  va_end(args);
}

void FrameDump(uint8_t command, FrameKind kind, const uint8_t* bytes, size_t length) {
  const FrameDumpHook hook = g_dump_hook.load();
  if (hook != nullptr) hook(command, kind, bytes, length);
}

}  // namespace tarvik
