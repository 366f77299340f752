// Arbitrary bytes from the VCI through the link: the input picks an exchange
// and scripts the answer bytes to each request and when they arrive, on a
// manual clock. Whatever comes, the answer handed back stays inside the
// answer buffer and the link state is left as the accessors promise.

// Input: [exchange][command][capacity] then chunks [control][length][bytes].
// A control byte with its top bit set starts the reply to the next request;
// its low seven bits are the pause before the chunk, in units of 64 ms.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "driver/link/link.h"
#include "driver/link/link_trace.h"
#include "tests/driver/link/scripted_transport.h"
#include "tests/support/test_clocks.h"

namespace {

using tarvik::Link;
using tarvik::LinkAnswer;
using tarvik::testing::ManualClock;
using tarvik::testing::ScriptedTransport;

void FormatTrace(const char* format, std::va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
}

std::deque<ScriptedTransport::Reply> SplitReplies(const uint8_t* data, size_t size) {
  std::deque<ScriptedTransport::Reply> replies(1);
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t control = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    if ((control & 0x80) != 0 && !replies.back().empty()) replies.emplace_back();
    replies.back().push_back({uint32_t{control & 0x7Fu} * 64, {data + at + 2, data + at + 2 + length}});
    at += 2 + length;
  }
  return replies;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckAnswer(const Link& link, const LinkAnswer& answer) {
  Check(answer.status != tarvik::LINK_WRONG_ECHO);
  Check(link.AnswerTimeoutMs() == tarvik::kDefaultAnswerTimeoutMs);
  Check(!link.LinkBusy());
  if (answer.data == nullptr) {
    Check(answer.length == 0);
    return;
  }
  const uint8_t* begin = link.Answer().data();
  Check(answer.data >= begin && answer.data + answer.length <= begin + link.Answer().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ManualClock clock;
  tarvik::testing::ClockOverride clock_override(clock);
  tarvik::SetLinkTraceHook(&FormatTrace);

  auto transport = std::make_unique<ScriptedTransport>(clock);
  ScriptedTransport& scripted = *transport;
  auto link = std::make_unique<Link>();
  link->AttachTransport(std::move(transport));
  link->SetAnswerCapacity(data[2] == 0 ? 2048 : static_cast<uint16_t>(data[2] * 9));

  std::deque<ScriptedTransport::Reply> replies = SplitReplies(data + 3, size - 3);
  scripted.SetResponder([&replies](const std::vector<uint8_t>&) {
    ScriptedTransport::Reply reply;
    if (!replies.empty()) {
      reply = std::move(replies.front());
      replies.pop_front();
    }
    return reply;
  });

  const uint8_t command = data[1];
  const uint8_t request[] = {0x00, 0x01, 0x02};
  switch (data[0] % 6) {
    case 0: {
      uint32_t at = clock.NowMs();
      for (const auto& chunk : replies.front()) scripted.ArriveAt(at += chunk.after_ms, chunk.bytes);
      replies.pop_front();
      link->ReceiveAnswer(command);
      Check(link->AnswerStored() <= std::min<size_t>(link->AnswerCapacity(), link->Answer().size()));
      break;
    }
    case 1: CheckAnswer(*link, link->Command(command, request, sizeof request, 1 + (data[0] >> 4) % 3)); break;
    case 2: CheckAnswer(*link, link->CommandWide(command, request, sizeof request)); break;
    case 3: CheckAnswer(*link, link->CommandLong(command, request, sizeof request)); break;
    case 4: CheckAnswer(*link, link->CommandLongWide(command, request, sizeof request)); break;
    case 5: CheckAnswer(*link, link->ExchangePending(command, request, sizeof request)); break;
  }
  tarvik::SetLinkTraceHook(nullptr);
  return 0;
}
