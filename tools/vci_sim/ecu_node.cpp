// The ECU's presence on the CAN bus and the K-line (see ecu_node.h).
#include "tools/vci_sim/ecu_node.h"

#include <algorithm>

namespace tarvik::vcisim {
namespace {

// Idle time after which a K-line ECU needs a new init (P3max).
constexpr uint64_t kKLineIdleUs = 5000000;
// ISO 9141-2 headers: request 68 6A F1, answer 48 6B <ECU address>.
constexpr uint8_t kIso9141Request[] = {0x68, 0x6A, kTesterAddress};
constexpr uint8_t kIso9141Answer[] = {0x48, 0x6B, kEcuAddress};
constexpr uint8_t kStartCommunication = 0x81;

}  // namespace

uint8_t KLineChecksum(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

EcuNode::CanEndpoint::CanEndpoint(EcuNode& owner, bool is_extended)
    : node(owner),
      extended(is_extended),
      iso_tp(owner.scheduler_, IsoTpHooks{
                                   [this](Bytes frame) {
                                     BusFrame out{extended ? kResponseId29 : kResponseId11, extended, std::move(frame)};
                                     const uint64_t line = CanFrameMicros(out, node.can_bit_rate_);
                                     return node.can_.Send(BusSide::kEcu, std::move(out), line);
                                   },
                                   [this](Bytes request) { node.AnswerOnCan(*this, request, false); },
                                   nullptr,
                                   [this](bool) { node.SendNextCanAnswer(*this); },
                               }) {}

EcuNode::EcuNode(Scheduler& scheduler, Bus& can, Bus& kline, EcuOptions options)
    : scheduler_(scheduler),
      can_(can),
      kline_(kline),
      options_(options),
      obd_(options.obd),
      can11_(*this, false),
      can29_(*this, true) {
  can11_.iso_tp.SetReceiveFlowControl(options_.block_size, options_.st_min);
  can29_.iso_tp.SetReceiveFlowControl(options_.block_size, options_.st_min);
  can_.Listen(BusSide::kEcu, [this](const BusFrame& frame) { OnCanFrame(frame); });
  kline_.Listen(BusSide::kEcu, [this](const BusFrame& frame) { OnKLineMessage(frame); });
}

void EcuNode::OnCanFrame(const BusFrame& frame) {
  CanEndpoint& endpoint = frame.extended ? can29_ : can11_;
  const uint32_t physical = frame.extended ? kPhysicalId29 : kPhysicalId11;
  const uint32_t functional = frame.extended ? kFunctionalId29 : kFunctionalId11;
  if (frame.id == physical) {
    endpoint.iso_tp.OnFrame(frame.data);
  } else if (frame.id == functional && !frame.data.empty() && (frame.data[0] >> 4) == 0) {
    // Functional requests are single frames only.
    const size_t length = frame.data[0] & 0x0F;
    if (length == 0 || length >= frame.data.size()) return;
    AnswerOnCan(endpoint, Bytes(frame.data.begin() + 1, frame.data.begin() + 1 + length), true);
  }
}

void EcuNode::AnswerOnCan(CanEndpoint& endpoint, const Bytes& request, bool functional) {
  std::vector<Bytes> answers = obd_.Answer(request, functional, ObdLayout::kCan, scheduler_.Now());
  if (answers.empty()) return;
  const bool idle = endpoint.answers.empty() && !endpoint.iso_tp.Sending();
  for (Bytes& answer : answers) endpoint.answers.push_back(std::move(answer));
  if (idle) scheduler_.After(options_.response_delay_us, [this, &endpoint] { SendNextCanAnswer(endpoint); });
}

void EcuNode::SendNextCanAnswer(CanEndpoint& endpoint) {
  if (endpoint.answers.empty() || endpoint.iso_tp.Sending()) return;
  Bytes answer = std::move(endpoint.answers.front());
  endpoint.answers.pop_front();
  endpoint.iso_tp.Send(std::move(answer), IsoTpSendOptions{true, std::nullopt, std::nullopt, 16});
}

bool EcuNode::KLineAwake() const {
  return kline_mode_ != KLineMode::kAsleep && scheduler_.Now() - kline_last_active_ <= kKLineIdleUs;
}

std::optional<Bytes> EcuNode::FiveBaudInit(uint8_t address, bool iso14230) {
  if (address != kKLineInitAddress) return std::nullopt;
  kline_mode_ = iso14230 ? KLineMode::kIso14230 : KLineMode::kIso9141;
  kline_last_active_ = scheduler_.Now();
  return iso14230 ? Bytes{0xEF, 0x8F} : Bytes{0x08, 0x08};
}

std::optional<Bytes> EcuNode::FastInit(const Bytes& request) {
  // Format byte with the length in its low bits, target, source, service.
  if (request.size() != 4 || (request[0] & 0x3F) != 1 || request[3] != kStartCommunication) return std::nullopt;
  if (request[1] != kEcuAddress && request[1] != kKLineInitAddress) return std::nullopt;
  kline_mode_ = KLineMode::kIso14230;
  kline_last_active_ = scheduler_.Now();
  return Bytes{0x83, request[2], kEcuAddress, kStartCommunication + 0x40, 0xEF, 0x8F};
}

void EcuNode::OnKLineMessage(const BusFrame& frame) {
  const Bytes& bytes = frame.data;
  if (!KLineAwake() || bytes.size() < 2) return;
  const size_t body = bytes.size() - 1;
  if (KLineChecksum(bytes.data(), body) != bytes[body]) return;
  Bytes request;
  bool functional = true;
  uint8_t tester = kTesterAddress;
  if (kline_mode_ == KLineMode::kIso9141) {
    if (body < 4 || !std::equal(std::begin(kIso9141Request), std::end(kIso9141Request), bytes.begin())) return;
    request.assign(bytes.begin() + 3, bytes.begin() + body);
  } else {
    // Format byte (functional 0xC0 / physical 0x80, length in the low six
    // bits or, when they are 0, in a length byte after the addresses).
    if (body < 4) return;
    const uint8_t format = bytes[0];
    size_t start = 3;
    size_t length = format & 0x3F;
    if (length == 0) length = bytes[start++];
    functional = (format & 0xC0) == 0xC0;
    if ((format & 0x80) == 0 || start + length != body) return;
    if (bytes[1] != (functional ? kKLineInitAddress : kEcuAddress)) return;
    tester = bytes[2];
    request.assign(bytes.begin() + start, bytes.begin() + body);
  }
  kline_last_active_ = scheduler_.Now();
  uint64_t at = scheduler_.Now() + options_.response_delay_us;
  for (const Bytes& answer : obd_.Answer(request, functional, ObdLayout::kKLine, scheduler_.Now())) {
    Bytes out;
    if (kline_mode_ == KLineMode::kIso9141) {
      out.assign(std::begin(kIso9141Answer), std::end(kIso9141Answer));
    } else {
      out = {static_cast<uint8_t>(0x80 | answer.size()), tester, kEcuAddress};
    }
    out.insert(out.end(), answer.begin(), answer.end());
    out.push_back(KLineChecksum(out.data(), out.size()));
    const uint64_t line = KLineMicros(out.size(), kline_baud_);
    scheduler_.At(at, [this, out = std::move(out), line] { kline_.Send(BusSide::kEcu, BusFrame{0, false, out}, line); });
    // The next answer follows this one's end after the same gap.
    at += line + options_.response_delay_us;
  }
}

}  // namespace tarvik::vcisim
