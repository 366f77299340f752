// Feeds arbitrary request payloads to the simulator's J2534 engine, which
// decodes outside input (whatever a PC sends). The engine starts with a
// CAN channel (ID 1), an ISO15765 channel with a flow-control filter for
// the ECU (ID 2) and an ISO9141 channel (ID 3), so that mutated requests
// reach the channels, the buses and the ECU. The input is a run of
// records: one byte of milliseconds the clock moves on, one length byte,
// then that many bytes of request payload. The first byte chooses pacing.
#include <cstdint>
#include <vector>

#include "tools/vci_sim/engine_clock.h"
#include "tools/vci_sim/j2534_engine.h"

namespace {

using tarvik::vcisim::Bytes;

class FuzzClock : public tarvik::vcisim::EngineClock {
 public:
  uint64_t Micros() override { return now; }
  uint64_t now = 0;
};

void Call(tarvik::vcisim::J2534Engine& engine, FuzzClock& clock, Bytes request) {
  engine.Accept(std::move(request));
  // A call that waits gets a few polls as the clock moves on.
  for (int poll = 0; poll < 4 && !engine.Answer(); ++poll) clock.now += 50000;
}

Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Message(uint32_t protocol, const Bytes& data) {
  return Join({U32(protocol), U32(0), U32(0), U32(0), U32(static_cast<uint32_t>(data.size())), U32(0), data});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzClock clock;
  tarvik::vcisim::EngineOptions options;
  options.pacing = (data[0] & 1) != 0;
  options.ecu.response_delay_us = 1000;
  tarvik::vcisim::J2534Engine engine(clock, options);
  Call(engine, clock, Join({{3}, U32(5), U32(0), U32(500000)}));
  Call(engine, clock, Join({{3}, U32(6), U32(0), U32(500000)}));
  Call(engine, clock, Join({{3}, U32(3), U32(0), U32(10400)}));
  Call(engine, clock, Join({{9}, U32(2), U32(3), Message(6, {0xFF, 0xFF, 0xFF, 0xFF}), Message(6, {0, 0, 7, 0xE8}),
                            Message(6, {0, 0, 7, 0xE0})}));
  size_t at = 1;
  while (at + 2 <= size) {
    clock.now += uint64_t{data[at]} * 1000;
    const size_t length = data[at + 1];
    at += 2;
    if (length > size - at) break;
    Call(engine, clock, Bytes(data + at, data + at + length));
    at += length;
  }
  return 0;
}
