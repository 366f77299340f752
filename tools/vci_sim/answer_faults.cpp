// Turns answers into faulty transmissions and hands out queued faults in
// order, one application per answer.

#include "tools/vci_sim/answer_faults.h"

#include <array>

namespace tarvik::vcisim {
namespace {

// Bytes a parser could mistake for parts of a frame, but never a start byte.
constexpr std::array<uint8_t, 5> kNoise{0x00, 0x03, 0xAA, 0xFF, 0x10};

// Changes a copy and encodes it anew, so the frame is built around the false echo and the caller's
// answer stays as it was.
std::vector<uint8_t> WithEcho(const Answer& answer, uint8_t echo) {
  Answer changed = answer;
  changed.echo = echo;
  return EncodeAnswer(changed);
}

}  // namespace

Transmission Transmit(const Answer& answer, const std::optional<Fault>& fault) {
  // Without a fault the answer goes out as encoded, with no pause between bytes.
  if (!fault) return {EncodeAnswer(answer)};
  Transmission out;
  switch (fault->kind) {
    case FaultKind::kSilent:
      break;
    case FaultKind::kWrongEcho:
      // A value of 0 asks for the echo plus one, which is wrong for every echo; the cast wraps
      // 0xFF to 0x00.
      out.bytes = WithEcho(answer, fault->value != 0 ? static_cast<uint8_t>(fault->value)
                                                     : static_cast<uint8_t>(answer.echo + 1));
      break;
    case FaultKind::kBadChecksum:
      out.bytes = EncodeAnswer(answer);
      // The end byte is last and the checksum stands just before it. Adding one always changes it,
      // as 0xFF wraps to 0x00.
      ++out.bytes[out.bytes.size() - 2];
      break;
    case FaultKind::kNoiseBefore:
      // The noise repeats after five bytes: a value of 7 sends 00 03 AA FF 10 00 03, then the
      // intact frame.
      for (uint32_t i = 0; i < fault->value; ++i) out.bytes.push_back(kNoise[i % kNoise.size()]);
      {
        const std::vector<uint8_t> frame = EncodeAnswer(answer);
        out.bytes.insert(out.bytes.end(), frame.begin(), frame.end());
      }
      break;
    case FaultKind::kBadEndByte:
      out.bytes = EncodeAnswer(answer);
      out.bytes.back() = 0x04;
      break;
    case FaultKind::kTrickle:
      out.bytes = EncodeAnswer(answer);
      out.gap_ms = fault->value;
      break;
    case FaultKind::kStatus:
      // Keeps the right echo but replaces the status and drops the answer's data.
      out.bytes = EncodeAnswer(Answer{answer.echo, static_cast<uint8_t>(fault->value), {}});
      break;
    case FaultKind::kEchoAA:
      out.bytes = WithEcho(answer, kLongFrameMark);
      break;
  }
  return out;
}

void FaultQueue::Add(uint8_t command, Fault fault) {
  // Take removes a fault when its count drops from 1 to 0, so one queued with 0 would never leave
  // the queue.
  if (fault.times == 0) return;
  queues_[command].push_back(fault);
}

void FaultQueue::Clear() { queues_.clear(); }

// A fault queued with a count of 2 serves two answers and is then removed, letting the next one
// move up. A count below zero is not reduced, so that fault stays in front until Clear.
std::optional<Fault> FaultQueue::Take(uint8_t command) {
  auto it = queues_.find(command);
  if (it == queues_.end() || it->second.empty()) return std::nullopt;
  Fault& first = it->second.front();
  // Copied because pop_front destroys the element that `first` refers to.
  const Fault taken = first;
  if (first.times > 0 && --first.times == 0) it->second.pop_front();
  return taken;
}

}  // namespace tarvik::vcisim
