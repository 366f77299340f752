// The ECUs' presence on the CAN bus and the K-line (see ecu_node.h).
#include "tools/vci_sim/ecu_node.h"

#include <algorithm>

namespace tarvik::vcisim {
namespace {

// Idle time after which a K-line ECU needs a new init (P3max).
constexpr uint64_t kKLineIdleUs = 5000000;
// ISO 9141-2 headers: request 68 6A F1, answer 48 6B <ECU address>.
constexpr uint8_t kIso9141Request[] = {0x68, 0x6A, kTesterAddress};
constexpr uint8_t kStartCommunication = 0x81;

// The address fills bits 8 to 15, so 0x10 gives 0x18DA10F1.
uint32_t Physical29(uint8_t address) { return 0x18DA00F1u | uint32_t{address} << 8; }
// The address is the low byte here, so 0x10 gives 0x18DAF110.
uint32_t Response29(uint8_t address) { return 0x18DAF100u | address; }

}  // namespace

// The sum wraps within a byte: 68 6A F1 01 00 adds up to 0x1C4, so the checksum is C4.
uint8_t KLineChecksum(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// The hooks capture this endpoint by address, so it must not move once built. They send its frames
// to the bus, pass whole requests to AnswerOnCan and report the end of each answer to
// AfterCanAnswer.
EcuNode::CanEndpoint::CanEndpoint(EcuNode& owner, Unit& of, bool is_extended)
    : node(owner),
      unit(of),
      extended(is_extended),
      iso_tp(owner.scheduler_, IsoTpHooks{
                                   [this](Bytes frame) {
                                     // Settings and bit rate are read for each frame, so a rate
                                     // changed with SetCanBitRate applies from the next frame on.
                                     const uint8_t address = unit.server.Settings().address;
                                     const uint32_t id =
                                         extended ? Response29(address) : unit.server.Settings().request_id + 8;
                                     BusFrame out{id, extended, std::move(frame)};
                                     // The duration has to be worked out before `out` is moved
                                     // into Send. ISO-TP times its next step from what Send
                                     // returns.
                                     const uint64_t line = CanFrameMicros(out, node.can_bit_rate_);
                                     return node.can_.Send(BusSide::kEcu, std::move(out), line);
                                   },
                                   [this](Bytes request) { node.AnswerOnCan(*this, request, false); },
                                   nullptr,
                                   [this](bool) { node.AfterCanAnswer(*this); },
                               }) {}

// `server` is declared first and so is built first. The identifiers are read from its settings
// because `settings` has already been moved from.
EcuNode::Unit::Unit(EcuNode& node, EcuSettings settings)
    : server(std::move(settings)),
      physical11(server.Settings().request_id),
      physical29(Physical29(server.Settings().address)),
      can11(node, *this, false),
      can29(node, *this, true) {}

EcuNode::EcuNode(Scheduler& scheduler, Bus& can, Bus& kline, EcuOptions options)
    : scheduler_(scheduler), can_(can), kline_(kline), options_(std::move(options)) {
  for (const EcuSettings& settings : options_.ecus) {
    // Each unit has its own heap allocation, so kline_unit_ and the references held by endpoints
    // and scheduled callbacks stay valid while units_ grows.
    units_.push_back(std::make_unique<Unit>(*this, settings));
    Unit& unit = *units_.back();
    unit.can11.iso_tp.SetReceiveFlowControl(options_.block_size, options_.st_min);
    unit.can29.iso_tp.SetReceiveFlowControl(options_.block_size, options_.st_min);
    unit.can11.iso_tp.SetReceiveWaits(options_.wait_frames, options_.wait_gap_us);
    unit.can29.iso_tp.SetReceiveWaits(options_.wait_frames, options_.wait_gap_us);
    // The first ECU with `kline` set gets the K-line; later ones answer on CAN only.
    if (kline_unit_ == nullptr && settings.kline) kline_unit_ = &unit;
  }
  can_.Listen(BusSide::kEcu, [this](const BusFrame& frame) { OnCanFrame(frame); });
  kline_.Listen(BusSide::kEcu, [this](const BusFrame& frame) { OnKLineMessage(frame); });
}

// Functional requests skip ISO-TP reception and go straight to each server, while physical frames
// go through the endpoint, which also needs the tester's flow control frames to continue a
// segmented answer.
void EcuNode::OnCanFrame(const BusFrame& frame) {
  const uint32_t functional = frame.extended ? kFunctionalId29 : kFunctionalId11;
  if (frame.id == functional) {
    // Functional requests are single frames only.
    if (frame.data.empty() || (frame.data[0] >> 4) != 0) return;
    // The low four bits count the bytes after this one: 02 01 00 gives the request 01 00. A length
    // of 0, or one reaching past the frame, is ignored.
    const size_t length = frame.data[0] & 0x0F;
    if (length == 0 || length >= frame.data.size()) return;
    const Bytes request(frame.data.begin() + 1, frame.data.begin() + 1 + static_cast<ptrdiff_t>(length));
    for (const auto& unit : units_) AnswerOnCan(frame.extended ? unit->can29 : unit->can11, request, true);
    return;
  }
  for (const auto& unit : units_) {
    if (frame.id == (frame.extended ? unit->physical29 : unit->physical11)) {
      (frame.extended ? unit->can29 : unit->can11).iso_tp.OnFrame(frame.data);
    }
  }
}

// The server handles the request at once, so its state changes now, and only the sending is
// delayed. Answers join the endpoint's queue and leave one at a time.
void EcuNode::AnswerOnCan(CanEndpoint& endpoint, const Bytes& request, bool functional) {
  std::vector<Bytes> answers = endpoint.unit.server.Answer(request, functional, ObdLayout::kCan, scheduler_.Now());
  if (answers.empty()) return;
  // This must be tested before the new answers are queued. If earlier answers are still waiting or
  // going out, their own callbacks carry on with the queue and no second timer is needed.
  const bool idle = endpoint.answers.empty() && !endpoint.iso_tp.Sending();
  for (Bytes& answer : answers) endpoint.answers.push_back(std::move(answer));
  if (idle) scheduler_.After(options_.response_delay_us, [this, &endpoint] { SendNextCanAnswer(endpoint); });
}

void EcuNode::SendNextCanAnswer(CanEndpoint& endpoint) {
  // A timer can fire when the queue has been emptied or another answer is under way; it then does
  // nothing, because a second Send would replace the message in progress.
  if (endpoint.answers.empty() || endpoint.iso_tp.Sending()) return;
  Bytes answer = std::move(endpoint.answers.front());
  endpoint.answers.pop_front();
  // Noted before the answer is moved away, for AfterCanAnswer to read once it has gone out.
  endpoint.pending_sent = IsResponsePending(answer);
  std::optional<uint8_t> st_min;
  if (options_.answer_st_min != 0) st_min = options_.answer_st_min;
  // Frames are padded, the block size is left to the tester's flow control, and up to 16 WAIT
  // frames in a row are accepted.
  endpoint.iso_tp.Send(std::move(answer), IsoTpSendOptions{true, std::nullopt, st_min, 16});
}

// Runs whether the answer was sent or given up, so a tester that sends no flow control does not
// block the answers queued behind it.
void EcuNode::AfterCanAnswer(CanEndpoint& endpoint) {
  if (!endpoint.pending_sent) return SendNextCanAnswer(endpoint);
  endpoint.pending_sent = false;
  scheduler_.After(kPendingGapUs, [this, &endpoint] { SendNextCanAnswer(endpoint); });
}

// Idle time is checked only when asked, with no timer: the mode stays set after expiry, so use
// this rather than kline_mode_ alone. Exactly 5 s of idling still counts as awake.
bool EcuNode::KLineAwake() const {
  return kline_mode_ != KLineMode::kAsleep && scheduler_.Now() - kline_last_active_ <= kKLineIdleUs;
}

// A new init while awake starts over: it may switch the protocol, and it restarts the idle count.
void EcuNode::WakeKLine(bool iso14230) {
  kline_mode_ = iso14230 ? KLineMode::kIso14230 : KLineMode::kIso9141;
  kline_last_active_ = scheduler_.Now();
  kline_services_.Reset();
}

// Only the functional address 0x33 wakes the ECU here; its own address is accepted by FastInit
// alone.
std::optional<Bytes> EcuNode::FiveBaudInit(uint8_t address, bool iso14230) {
  if (kline_unit_ == nullptr || address != kKLineInitAddress) return std::nullopt;
  WakeKLine(iso14230);
  return iso14230 ? Bytes{0xEF, 0x8F} : Bytes{0x08, 0x08};
}

std::optional<Bytes> EcuNode::FastInit(const Bytes& request) {
  // Format byte with the length in its low bits, target, source, service.
  if (kline_unit_ == nullptr) return std::nullopt;
  const uint8_t own = kline_unit_->server.Settings().address;
  // The low six bits must say one data byte, the service itself, as in C1 33 F1 81.
  if (request.size() != 4 || (request[0] & 0x3F) != 1 || request[3] != kStartCommunication) return std::nullopt;
  if (request[1] != own && request[1] != kKLineInitAddress) return std::nullopt;
  WakeKLine(true);
  // 0x83 announces three data bytes, and the request's source becomes the target: C1 33 F1 81 to
  // the ECU at 0x10 returns 83 F1 10 C1 EF 8F.
  return Bytes{0x83, request[2], own, kStartCommunication + 0x40, 0xEF, 0x8F};
}

// Checks the message, unwraps the request, has it answered and schedules the framed answers. A
// message dropped by one of the checks gets no answer and does not extend the idle time.
void EcuNode::OnKLineMessage(const BusFrame& frame) {
  const Bytes& bytes = frame.data;
  if (kline_unit_ == nullptr || !KLineAwake() || bytes.size() < 2) return;
  const uint8_t own = kline_unit_->server.Settings().address;
  const size_t body = bytes.size() - 1;
  if (KLineChecksum(bytes.data(), body) != bytes[body]) return;
  Bytes request;
  bool functional = true;
  uint8_t tester = kTesterAddress;
  if (kline_mode_ == KLineMode::kIso9141) {
    // Three header bytes and a service byte are the minimum; the size test also keeps the
    // comparison within the message.
    if (body < 4 || !std::equal(std::begin(kIso9141Request), std::end(kIso9141Request), bytes.begin())) return;
    request.assign(bytes.begin() + 3, bytes.begin() + static_cast<ptrdiff_t>(body));
  } else {
    // Format byte (functional 0xC0 / physical 0x80, length in the low six
    // bits or, when they are 0, in a length byte after the addresses).
    if (body < 4) return;
    const uint8_t format = bytes[0];
    size_t start = 3;
    size_t length = format & 0x3F;
    // With a separate length byte the data starts at index 4 instead of 3. The size check above
    // guarantees that bytes[3] exists.
    if (length == 0) length = bytes[start++];
    functional = (format & 0xC0) == 0xC0;
    // Header and data must fill the message exactly: C2 33 F1 01 00 has length 2 and start 3,
    // matching a body of 5.
    if ((format & 0x80) == 0 || start + length != body) return;
    if (bytes[1] != (functional ? kKLineInitAddress : own)) return;
    // Kept so that the answer is addressed to whoever asked.
    tester = bytes[2];
    request.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.begin() + static_cast<ptrdiff_t>(body));
  }
  kline_last_active_ = scheduler_.Now();
  // The answer delay, but never shorter than P2min (ISO 9141-2 and the
  // ISO 14230 timing in force; 25 ms unless changed with 0x83, whose new
  // values apply after its own answer).
  const uint64_t gap = std::max(options_.response_delay_us, kline_services_.P2MinMicros());
  bool stop = false;
  std::vector<Bytes> answers;
  std::optional<std::vector<Bytes>> communication;
  // In ISO 14230 mode the communication services see the request first; nullopt passes it on to
  // the ECU's server.
  if (kline_mode_ == KLineMode::kIso14230) communication = kline_services_.Answer(request, stop);
  if (communication) {
    answers = std::move(*communication);
  } else {
    answers = kline_unit_->server.Answer(request, functional, ObdLayout::kKLine, scheduler_.Now());
  }
  // Affects later messages only. The answers already collected are still sent, and the framing
  // below stays ISO 14230 because only that mode can set `stop`.
  if (stop) kline_mode_ = KLineMode::kAsleep;
  // P2 counts from the end of the request on the line.
  uint64_t at = std::max(scheduler_.Now(), frame.stamp) + gap;
  for (const Bytes& answer : answers) {
    Bytes out;
    if (kline_mode_ == KLineMode::kIso9141) {
      out = {0x48, 0x6B, own};
    } else {
      // A three-byte answer from ECU 0x10 to tester 0xF1 starts 83 F1 10.
      out = {static_cast<uint8_t>(0x80 | answer.size()), tester, own};
    }
    out.insert(out.end(), answer.begin(), answer.end());
    out.push_back(KLineChecksum(out.data(), out.size()));
    // Taken after the checksum is added, so it covers the whole message, and before `out` moves
    // into the callback.
    const uint64_t line = KLineMicros(out.size(), kline_baud_);
    scheduler_.At(at, [this, out = std::move(out), line] { kline_.Send(BusSide::kEcu, BusFrame{0, false, out}, line); });
    // The next answer follows this one's end after the same gap; the line
    // is not quiet until the last one has ended.
    kline_.Reserve(at + line);
    at += line + gap;
  }
}

}  // namespace tarvik::vcisim
