// Link figures over a pseudo-terminal against the VCI simulator (serving on a
// thread of its own): the CPU the calling thread burns while it waits out a
// silent answer, and short and long exchanges per second with their CPU cost.
// Only the calling thread's CPU time counts: the simulator's is not ours.

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/link/link.h"
#include "driver/transport/serial_port.h"
#include "tools/vci_sim/vci_simulator.h"

namespace {

using tarvik::Link;
using tarvik::LinkAnswer;
using Steady = std::chrono::steady_clock;

constexpr auto kRunFor = std::chrono::seconds(3);

double ThreadCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double MsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

bool MeasureSilentAnswer(Link& link, tarvik::vcisim::Simulator& sim) {
  sim.InjectFault(tarvik::CMD_PING, {tarvik::vcisim::FaultKind::kSilent, 0, 1});
  const double cpu_start = ThreadCpuMs();
  const Steady::time_point start = Steady::now();
  const uint8_t status = link.Command(tarvik::CMD_PING, nullptr, 0, 1).status;
  const double wall = MsSince(start);
  const double cpu = ThreadCpuMs() - cpu_start;
  std::printf("silent answer: status %02X after %.0f ms; calling thread CPU %.2f ms = %.3f %% (target < 2 %%)\n",
              status, wall, cpu, 100.0 * cpu / wall);
  return status == tarvik::LINK_NO_ANSWER;
}

// Runs `exchange` for kRunFor and prints the rate; false when one failed.
template <typename Exchange>
bool MeasureRate(const char* what, Exchange exchange, const char* target) {
  unsigned count = 0;
  const double cpu_start = ThreadCpuMs();
  const Steady::time_point start = Steady::now();
  while (Steady::now() - start < kRunFor) {
    if (!exchange()) {
      std::printf("%s: exchange %u failed\n", what, count);
      return false;
    }
    ++count;
  }
  const double wall = MsSince(start);
  const double cpu = ThreadCpuMs() - cpu_start;
  std::printf("%s: %.0f exchanges/s; calling thread CPU %.1f us per exchange%s\n", what, count * 1000.0 / wall,
              cpu * 1000.0 / count, target);
  return true;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tarvik-link-bench-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("TARVIK_COM_DIR", dir, 1);
  bool ok = false;
  {
    tarvik::vcisim::Options options;
    options.com_dir = dir;
    tarvik::vcisim::Simulator sim(options);
    sim.Start();
    Link link;
    link.AttachTransport(std::make_unique<tarvik::SerialTransport>(1));
    if (!link.Transport()->Open()) {
      std::fprintf(stderr, "cannot open %s\n", tarvik::SerialDevicePath(1).c_str());
    } else {
      const std::vector<uint8_t> block(1024, 0x5A);
      ok = MeasureSilentAnswer(link, sim) &&
           MeasureRate(
               "short exchanges (no data)",
               [&link] { return link.Command(tarvik::CMD_PING, nullptr, 0, 1).status == tarvik::LINK_OK; },
               " (target >= 10000/s)") &&
           MeasureRate(
               "long exchanges (1024 bytes looped back)",
               [&link, &block] {
                 const LinkAnswer answer = link.CommandLongWide(tarvik::CMD_LINK_TEST, block.data(), block.size());
                 return answer.status == tarvik::LINK_OK && answer.length == block.size();
               },
               "");
    }
    link.DetachTransport();
  }
  ::rmdir(dir);
  return ok ? 0 : 1;
}
