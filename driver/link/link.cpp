// The link state, request frames on the transport and the reading of one
// answer frame against the silence time-out.

#include "driver/link/link.h"

#include <algorithm>
#include <utility>

#include "driver/link/answer_parser.h"
#include "driver/link/link_trace.h"
#include "driver/transport/timing.h"

namespace tarvik {

Link& Link::Instance() {
  static Link link;
  return link;
}

void Link::AttachTransport(std::unique_ptr<LinkTransport> transport) { transport_ = std::move(transport); }

std::unique_ptr<LinkTransport> Link::DetachTransport() { return std::move(transport_); }

void Link::DiscardStaleInput() {
  // An answer that came too late for its own exchange must not be taken for
  // the answer to the next request.
  std::array<uint8_t, kStaleInputDiscard> stale;
  transport_->Read(stale.data(), stale.size());
}

long Link::SendShortFrame(uint8_t command, const uint8_t* data, size_t n) {
  if (!transport_) return -1;
  DiscardStaleInput();
  const uint8_t count = data != nullptr ? static_cast<uint8_t>(n % 256) : 0;
  const size_t size = BuildShortFrame(frame_buffer_, command, data, count);
  FrameDump(command, FrameKind::kRequest, frame_buffer_.data(), size);
  return transport_->Write(frame_buffer_.data(), size);
}

long Link::SendLongFrame(uint8_t command, const uint8_t* data, size_t n) {
  if (!transport_) return -1;
  // A request larger than the frame buffer is refused whole rather than cut
  // short: a truncated request would reach the VCI as a different command.
  if (n > kMaxLongFrameData) return -1;
  DiscardStaleInput();
  answer_buffer_.fill(0);
  answer_stored_ = 0;
  const size_t size = BuildLongFrame(frame_buffer_, command, data, data != nullptr ? n : 0);
  FrameDump(command, FrameKind::kRequest, frame_buffer_.data(), size);
  return transport_->Write(frame_buffer_.data(), size);
}

uint8_t Link::ReceiveAnswer(uint8_t command) {
  // Pumping may run a handler that re-enters the library and closes or
  // replaces the transport, so it is looked up after every pump and must
  // still be the one the request went out on; nothing between the lookup and
  // the next pump runs a handler.
  LinkTransport* const requested_on = transport_.get();
  if (requested_on != nullptr) requested_on->StartTimer(0, answer_timeout_ms_);
  AnswerParser parser(answer_buffer_.data(), answer_buffer_.size(), answer_capacity_);
  std::array<uint8_t, kAnswerBufferSize> chunk;
  const size_t chunk_size = std::min<size_t>(chunk.size(), answer_capacity_);
  // The request has only just gone out, so the first pass waits for the
  // answer's bytes instead of reading the nothing that has come yet.
  bool just_sent = answer_timeout_ms_ > 0;
  for (;;) {
    PumpMessages();
    LinkTransport* const transport = transport_.get();
    if (transport == nullptr || transport != requested_on || !transport->IsOpen()) {
      answer_stored_ = 0;
      return LINK_NO_ANSWER;
    }
    const size_t got = just_sent ? 0 : transport->Read(chunk.data(), chunk_size);
    just_sent = false;
    for (size_t i = 0; i < got; ++i) {
      const ParseStep step = parser.Push(chunk[i]);
      if (step == ParseStep::kMore) continue;
      // Whatever followed the frame in this read is dropped with the chunk.
      answer_stored_ = parser.Stored();
      const uint8_t* body = answer_buffer_.data();
      if (step == ParseStep::kChecksumError) {
        LinkTrace(
            "CRCERROR;CMD=%02X crc=0x%02X car=0x%02X b[0]=%02X b[1]=%02X b[2]=%02X b[3]=%02X b[4]=%02X "
            "b[5]=%02X b[6]=%02X",
            unsigned{command}, unsigned{parser.ComputedChecksum()}, unsigned{parser.ReceivedChecksum()},
            unsigned{body[0]}, unsigned{body[1]}, unsigned{body[2]}, unsigned{body[3]}, unsigned{body[4]},
            unsigned{body[5]}, unsigned{body[6]});
        FrameDump(command, FrameKind::kTimedOutAnswer, body, answer_stored_);
        return LINK_NO_ANSWER;
      }
      // The VCI may answer any request with the long-frame marker as echo.
      if (parser.Echo() != command && parser.Echo() != kLongFrameMarker) {
        LinkTrace("CMD ANSWER ERROR CMD=%02X ANSWER=%02X", unsigned{command}, unsigned{parser.Echo()});
        FrameDump(command, FrameKind::kWrongEcho, body, answer_stored_);
        return LINK_WRONG_ECHO;
      }
      FrameDump(command, FrameKind::kAnswer, body, answer_stored_);
      return parser.Result();
    }
    // The time-out measures silence, not the length of the whole answer.
    if (got > 0) transport->StartTimer(0, answer_timeout_ms_);
    const uint32_t left = transport->TimeLeftWithoutPumping(0);
    if (left == 0) {
      answer_stored_ = parser.Stored();
      LinkTrace("CMDERROR CMD=%02X Time=%d Status=%02X", unsigned{command}, static_cast<int>(left),
                static_cast<unsigned>(parser.State()));
      FrameDump(command, FrameKind::kTimedOutAnswer, answer_buffer_.data(), answer_stored_);
      return LINK_NO_ANSWER;
    }
    // Nothing needs pumping on this platform, so the wait for the next bytes
    // blocks instead of spinning; the pump at the top of the loop follows it.
    if (got == 0) transport->WaitForInput(left);
  }
}

uint8_t Link::ReceiveAfterWrongEcho(uint8_t command) {
  const uint32_t saved = answer_timeout_ms_;
  answer_timeout_ms_ = kWrongEchoRewaitMs;
  const uint8_t status = ReceiveAnswer(command);
  answer_timeout_ms_ = saved;
  return status;
}

}  // namespace tarvik
