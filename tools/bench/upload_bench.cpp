// Engine image upload of 128 KB over a pseudo-terminal with line-rate
// pacing: wall time, bytes and frames on the line, and the ratio of the wall
// time to the bare line time of those bytes. The transfer (mode 1, image
// check, 128 blocks) is measured on its own; the full routine (commit and
// start) adds waits the protocol prescribes, which are listed apart.

#include <cstdio>
#include <vector>

#include "driver/link/engine_upload.h"
#include "driver/link/link.h"
#include "tools/bench/bench_goals.h"
#include "tools/bench/bench_support.h"
#include "tools/vci_sim/device_model.h"
#include "tools/vci_sim/vci_simulator.h"

namespace {

using tarvik::bench::BytesBothWays;
using tarvik::bench::CountsSince;
using tarvik::bench::LineMs;
using tarvik::bench::MsSince;
using tarvik::bench::Steady;

constexpr uint32_t kImageNumber = 2479;
// Waits the full routine prescribes: two paced commit polls of 200 ms, the
// 100 ms settle of mode 4 and the 200 ms sleep after starting the image.
constexpr double kPrescribedWaitsMs = 2 * 200 + 100 + 200;

std::vector<uint8_t> ImageBuffer() {
  std::vector<uint8_t> image(tarvik::kEngineImageBufferSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + (i >> 10));
  image[5] = 0x02;  // size 131,072 bytes: the whole buffer, 128 blocks
  image[6] = 0x00;
  image[7] = 0x00;
  return image;
}

struct Run {
  double wall_ms;
  tarvik::vcisim::LineCounts line;
};

// One upload, counting what crossed the line during it.
Run Upload(tarvik::Link& link, tarvik::vcisim::Simulator& sim, const std::vector<uint8_t>& image, bool start,
           uint8_t* status) {
  const tarvik::vcisim::LineCounts before = sim.Counts();
  const Steady::time_point t0 = Steady::now();
  *status = tarvik::UploadEngineImage(link, tarvik::EngineImage(image.data(), image.size()), kImageNumber, start);
  const double wall_ms = MsSince(t0);
  return {wall_ms, CountsSince(before, sim.Counts())};
}

void Print(const char* what, const Run& run) {
  const uint64_t bytes = BytesBothWays(run.line);
  std::printf("%s: %.1f ms wall; %llu bytes to the VCI in %llu frames, %llu bytes back in %llu frames; "
              "bare line time %.1f ms; ratio %.3fx\n",
              what, run.wall_ms, static_cast<unsigned long long>(run.line.bytes_in),
              static_cast<unsigned long long>(run.line.frames_in), static_cast<unsigned long long>(run.line.bytes_out),
              static_cast<unsigned long long>(run.line.frames_out), LineMs(bytes), run.wall_ms / LineMs(bytes));
}

}  // namespace

int main() {
  tarvik::bench::ComFolder folder;
  if (!folder.ok()) return 1;
  bool ok = false;
  {
    tarvik::vcisim::Options options = folder.SimulatorOptions();
    options.line_rate = true;
    tarvik::vcisim::Simulator sim(options);
    tarvik::vcisim::DeviceModel model;
    model.Attach(sim);
    sim.Start();
    tarvik::Link link;
    if (tarvik::bench::OpenPortOne(link)) {
      const std::vector<uint8_t> image = ImageBuffer();
      uint8_t transfer_status = 0xFF;
      uint8_t full_status = 0xFF;
      // SD status 2: the blocks go over but nothing is committed.
      model.SetMismatchStatus(2);
      const Run transfer = Upload(link, sim, image, false, &transfer_status);
      model.SetMismatchStatus(0);
      const Run full = Upload(link, sim, image, true, &full_status);
      std::printf("engine image upload, 131,072 bytes, line paced at 921,600 baud\n");
      Print("transfer (mode 1, check, 128 blocks)", transfer);
      tarvik::bench::PrintFigure(tarvik::bench::kUploadRatio,
                                 transfer.wall_ms / LineMs(BytesBothWays(transfer.line)));
      Print("full routine (transfer, commit, start)", full);
      std::printf("  of which prescribed waits: %.0f ms; ratio without them %.3fx\n", kPrescribedWaitsMs,
                  (full.wall_ms - kPrescribedWaitsMs) / LineMs(BytesBothWays(full.line)));
      ok = transfer_status == 0 && full_status == 0 && model.Commits() == 1 && model.HeldImage() &&
           model.HeldImage()->bytes == image;
      if (!ok) std::printf("upload FAILED (statuses %02X %02X)\n", transfer_status, full_status);
    }
    link.DetachTransport();
  }
  return ok ? 0 : 1;
}
