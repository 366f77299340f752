// ISO15765 VIN requests per second through the library's internals, the
// real carriage and a pseudo-terminal to the simulator running its J2534
// engine, with the serial line paced at 921,600 baud and the CAN bus at
// 500 kbit/s; printed beside the bare line time of the frames involved
// (the serial frames of the calls and the CAN frames of the request and
// its answer).

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "driver/api/tarvik_32.h"
#include "driver/link/device_commands.h"
#include "driver/link/vci_identify.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/device_state.h"
#include "tools/bench/bench_goals.h"
#include "tools/bench/bench_support.h"
#include "tools/bench/engine_vci.h"
#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/vci_simulator.h"

namespace {

using tarvik::bench::Steady;
constexpr auto kRunFor = std::chrono::seconds(3);
constexpr uint16_t kPort = 1;
constexpr uint32_t kCanRate = 500000;

class PortOneConnection final : public tarvik::VciConnection {
 public:
  tarvik::Status ConnectVci(tarvik::DeviceState& state) override {
    tarvik::Link& link = tarvik::Link::Instance();
    tarvik::LinkSetup(link, kPort, 0, 3, "(00:00:00:00:00:00)");
    if (tarvik::LinkConnect(link) != tarvik::kLinkConnected) return ERR_DEVICE_NOT_CONNECTED;
    if (tarvik::IdentifyVci(link, &state.Identity) != tarvik::LINK_OK) return ERR_DEVICE_NOT_CONNECTED;
    return STATUS_NOERROR;
  }
  void LinkClose() override { tarvik::LinkClose(tarvik::Link::Instance()); }
};

PASSTHRU_MSG Message(std::initializer_list<uint8_t> data, PT_ULONG tx_flags = 0) {
  PASSTHRU_MSG message{};
  message.ProtocolID = ISO15765;
  message.TxFlags = tx_flags;
  message.DataSize = data.size();
  std::copy(data.begin(), data.end(), message.Data);
  return message;
}

// One request: write it, then read until the 20-byte answer has come.
bool RequestVin(PT_ULONG channel) {
  PASSTHRU_MSG request = Message({0x00, 0x00, 0x07, 0xE0, 0x09, 0x02}, ISO15765_FRAME_PAD);
  PT_ULONG count = 1;
  if (PassThruWriteMsgs(channel, &request, &count, 0) != STATUS_NOERROR || count != 1) return false;
  for (int reads = 0; reads < 10; ++reads) {
    PASSTHRU_MSG got[3];
    count = 3;
    if (PassThruReadMsgs(channel, got, &count, 1000) != STATUS_NOERROR) return false;
    for (PT_ULONG i = 0; i < count; ++i) {
      if (got[i].RxStatus == 0 && got[i].DataSize == 4 + 20) return true;
    }
  }
  return false;
}

// Bare CAN time of one VIN request: the request's single frame, the
// answer's first frame, the tester's flow control and two consecutive
// frames, all padded to 8 bytes.
double CanMicrosPerVin() {
  const tarvik::vcisim::BusFrame frame{0x7E0, false, std::vector<uint8_t>(8)};
  return 5.0 * static_cast<double>(tarvik::vcisim::CanFrameMicros(frame, kCanRate));
}

int Run(const tarvik::vcisim::Simulator& sim) {
  PT_ULONG device = 0;
  if (PassThruOpen(nullptr, &device) != STATUS_NOERROR) {
    std::fprintf(stderr, "cannot open the simulated VCI\n");
    return 1;
  }
  PT_ULONG channel = 0;
  PASSTHRU_MSG mask = Message({0xFF, 0xFF, 0xFF, 0xFF});
  PASSTHRU_MSG pattern = Message({0x00, 0x00, 0x07, 0xE8});
  PASSTHRU_MSG flow = Message({0x00, 0x00, 0x07, 0xE0});
  PT_ULONG filter = 0;
  if (PassThruConnect(device, ISO15765, 0, kCanRate, &channel) != STATUS_NOERROR ||
      PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter) != STATUS_NOERROR) {
    std::fprintf(stderr, "cannot set the ISO15765 channel up\n");
    PassThruClose(device);
    return 1;
  }
  const tarvik::vcisim::LineCounts before = sim.Counts();
  unsigned done = 0;
  const Steady::time_point start = Steady::now();
  while (Steady::now() - start < kRunFor) {
    if (!RequestVin(channel)) {
      std::fprintf(stderr, "VIN request %u failed\n", done);
      PassThruClose(device);
      return 1;
    }
    ++done;
  }
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  const tarvik::vcisim::LineCounts line = tarvik::bench::CountsSince(before, sim.Counts());
  PassThruClose(device);

  const double serial_bytes = static_cast<double>(tarvik::bench::BytesBothWays(line)) / done;
  const double serial_us = tarvik::bench::LineMs(1) * 1000 * serial_bytes;
  const double can_us = CanMicrosPerVin();
  const double measured_us = seconds * 1e6 / done;
  std::printf("ISO15765 VIN requests (write + read of the 20-byte answer), line-rate pacing on:\n");
  std::printf("  measured: %.0f requests/s (%.0f us each, %u requests in %.1f s)\n", done / seconds, measured_us, done,
              seconds);
  std::printf("  bare line time: %.0f us serial (%.0f bytes at 921,600 baud) + %.0f us CAN (5 frames at 500 kbit/s) "
              "= %.0f us, at most %.0f requests/s\n",
              serial_us, serial_bytes, can_us, serial_us + can_us, 1e6 / (serial_us + can_us));
  std::printf("  measured / bare: %.2f\n", measured_us / (serial_us + can_us));
  tarvik::bench::PrintFigure(tarvik::bench::kVinRate, done / seconds);
  return 0;
}

}  // namespace

int main() {
  tarvik::bench::ComFolder folder;
  if (!folder.ok()) return 1;
  tarvik::vcisim::Options options = folder.SimulatorOptions();
  options.line_rate = true;
  tarvik::vcisim::EngineOptions engine_options;
  engine_options.pacing = true;
  PortOneConnection connection;
  tarvik::bench::EngineVci vci(options, engine_options, connection);
  return Run(vci.Sim());
}
