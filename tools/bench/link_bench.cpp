// Link figures over a pseudo-terminal against the VCI simulator (serving on a
// thread of its own): the CPU the calling thread burns while it waits out a
// silent answer, and short and long exchanges per second with their CPU cost.
// Only the calling thread's CPU time counts: the simulator's is not ours.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "driver/link/link.h"
#include "tools/bench/bench_goals.h"
#include "tools/bench/bench_support.h"
#include "tools/vci_sim/vci_simulator.h"

namespace {

using tarvik::Link;
using tarvik::LinkAnswer;
using tarvik::bench::MsSince;
using tarvik::bench::Steady;
using tarvik::bench::ThreadCpuMs;

constexpr auto kRunFor = std::chrono::seconds(3);

bool MeasureSilentAnswer(Link& link, tarvik::vcisim::Simulator& sim) {
  sim.InjectFault(tarvik::CMD_PING, {tarvik::vcisim::FaultKind::kSilent, 0, 1});
  const double cpu_start = ThreadCpuMs();
  const Steady::time_point start = Steady::now();
  const uint8_t status = link.Command(tarvik::CMD_PING, nullptr, 0, 1).status;
  const double wall = MsSince(start);
  const double cpu = ThreadCpuMs() - cpu_start;
  std::printf("silent answer: status %02X after %.0f ms; calling thread CPU %.2f ms\n", status, wall, cpu);
  tarvik::bench::PrintFigure(tarvik::bench::kSilentWaitCpu, 100.0 * cpu / wall);
  return status == tarvik::LINK_NO_ANSWER;
}

// Runs `exchange` for kRunFor and prints the rate; false when one failed.
template <typename Exchange>
bool MeasureRate(const char* what, Exchange exchange) {
  const tarvik::bench::TimedRun run = tarvik::bench::RunFor(kRunFor, exchange);
  if (run.failed) {
    std::printf("%s: exchange %u failed\n", what, run.count);
    return false;
  }
  std::printf("%s: %.0f exchanges/s; calling thread CPU %.1f us per exchange\n", what, run.count * 1000.0 / run.wall_ms,
              run.cpu_ms * 1000.0 / run.count);
  return true;
}

}  // namespace

int main() {
  tarvik::bench::ComFolder folder;
  if (!folder.ok()) return 1;
  bool ok = false;
  {
    tarvik::vcisim::Simulator sim(folder.SimulatorOptions());
    sim.Start();
    Link link;
    if (tarvik::bench::OpenPortOne(link)) {
      const std::vector<uint8_t> block(1024, 0x5A);
      ok = MeasureSilentAnswer(link, sim) &&
           MeasureRate(
               "short exchanges (no data)",
               [&link] { return link.Command(tarvik::CMD_PING, nullptr, 0, 1).status == tarvik::LINK_OK; }) &&
           MeasureRate(
               "long exchanges (1024 bytes looped back)",
               [&link, &block] {
                 const LinkAnswer answer = link.CommandLongWide(tarvik::CMD_LINK_TEST, block.data(), block.size());
                 return answer.status == tarvik::LINK_OK && answer.length == block.size();
               });
    }
    link.DetachTransport();
  }
  return ok ? 0 : 1;
}
