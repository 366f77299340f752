// J2534 round trips per second without pacing: PassThruWriteMsgs and
// PassThruReadMsgs of one 12-byte CAN message through the exports, the real
// carriage, the link and a pseudo-terminal to the simulator, whose RPC side
// hands each request to a handler answering at once. Also the library's CPU
// time per round trip (calling thread only) as a share of the line time the
// round trip's bytes would take at 921,600 baud, beside the floor the bare
// system calls of as many exchanges put under it.

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/api/tarvik_32.h"
#include "driver/link/link.h"
#include "driver/link/link_carriage.h"
#include "driver/rpc/device_state.h"
#include "tools/bench/bench_goals.h"
#include "tools/bench/bench_support.h"
#include "tools/bench/pty_floor.h"
#include "tools/vci_sim/request_handler.h"
#include "tools/vci_sim/rpc_side.h"
#include "tools/vci_sim/vci_simulator.h"

namespace {

using tarvik::bench::BytesBothWays;
using tarvik::bench::CountsSince;
using tarvik::bench::FramesBothWays;
using tarvik::bench::LineMs;

constexpr auto kRunFor = std::chrono::seconds(3);
constexpr uint8_t kOpReadMsgs = 5;
constexpr uint32_t kCanData = 12;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Answers a write with "1 sent" and a read with one 12-byte CAN message.
class EchoHandler final : public tarvik::vcisim::RequestHandler {
 public:
  void Accept(std::vector<uint8_t> request) override {
    std::vector<uint8_t> answer;
    PutU32(answer, STATUS_NOERROR);
    PutU32(answer, 1);
    if (!request.empty() && request[0] == kOpReadMsgs) {
      for (uint32_t field : {uint32_t{CAN}, 0u, 0u, 4711u, kCanData, 0u}) PutU32(answer, field);
      for (uint32_t i = 0; i < kCanData; ++i) answer.push_back(static_cast<uint8_t>(i));
    }
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::optional<std::vector<uint8_t>> Answer() override {
    std::lock_guard lock(mutex_);
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> answer_;
};

bool RoundTrip(PASSTHRU_MSG& tx, PASSTHRU_MSG& rx) {
  PT_ULONG num = 1;
  if (PassThruWriteMsgs(1, &tx, &num, 0) != STATUS_NOERROR || num != 1) return false;
  num = 1;
  return PassThruReadMsgs(1, &rx, &num, 0) == STATUS_NOERROR && num == 1 && rx.DataSize == kCanData;
}

}  // namespace

int main() {
  tarvik::bench::ComFolder folder;
  if (!folder.ok()) return 1;
  bool ok = false;
  {
    tarvik::vcisim::Simulator sim(folder.SimulatorOptions());
    EchoHandler handler;
    tarvik::vcisim::RpcSide rpc(handler);
    rpc.Attach(sim);
    sim.Start();
    tarvik::Link& link = tarvik::Link::Instance();
    if (tarvik::bench::OpenPortOne(link)) {
      tarvik::LinkCarriage carriage(link);
      tarvik::SetActiveCarriage(&carriage);
      tarvik::TheDeviceState().Opened = true;
      PASSTHRU_MSG tx{};
      tx.ProtocolID = CAN;
      tx.DataSize = kCanData;
      PASSTHRU_MSG rx{};
      const tarvik::vcisim::LineCounts before = sim.Counts();
      const tarvik::bench::TimedRun run = tarvik::bench::RunFor(kRunFor, [&tx, &rx] { return RoundTrip(tx, rx); });
      const tarvik::vcisim::LineCounts line = CountsSince(before, sim.Counts());
      if (run.failed) std::printf("round trip %u failed\n", run.count);
      ok = !run.failed;
      const unsigned count = run.count;
      const double wall = run.wall_ms;
      const double cpu = run.cpu_ms;
      if (ok && count > 0) {
        const double bytes = static_cast<double>(BytesBothWays(line));
        const double line_ms = LineMs(1) * bytes / count;
        const double cpu_ms = cpu / count;
        std::printf("J2534 round trips (WriteMsgs + ReadMsgs, one 12-byte CAN message), no pacing:\n");
        std::printf("  %.0f round trips/s; %.0f bytes and %.0f frames on the line per round trip\n",
                    count * 1000.0 / wall, bytes / count,
                    static_cast<double>(FramesBothWays(line)) / count);
        std::printf("  calling thread CPU %.1f us per round trip; line time at 921,600 baud %.1f us\n",
                    cpu_ms * 1000.0, line_ms * 1000.0);
        tarvik::bench::PrintFigure(tarvik::bench::kRoundTripShare, 100.0 * cpu_ms / line_ms);
        // The round trip's frames come in exchanges of two: that many bare
        // exchanges are what no implementation over this tty gets below.
        const double exchanges = static_cast<double>(FramesBothWays(line)) / count / 2;
        const double floor_us = tarvik::bench::BarePtyExchangeMicros(20000);
        if (floor_us > 0) {
          std::printf("  floor: a bare write and waiting read on a pseudo-terminal cost %.1f us; %.0f of them per round "
                      "trip are %.1f us = %.2f %% of the line time\n",
                      floor_us, exchanges, floor_us * exchanges, 100.0 * floor_us * exchanges / (line_ms * 1000.0));
        }
      }
      tarvik::TheDeviceState().Opened = false;
      tarvik::SetActiveCarriage(nullptr);
    }
    link.DetachTransport();
  }
  return ok ? 0 : 1;
}
