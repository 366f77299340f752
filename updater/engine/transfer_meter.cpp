// The transfer arithmetic: positions of the file and overall bars, and the
// speed measure once per interval (a second for the manifest, two for a
// release file).
#include "updater/engine/transfer_meter.h"

namespace tarvik::updater {
namespace {

// Turns received byte counts into file and overall positions and passes them on with a speed.
// StartFile sets a file's figures, Begin shows them, Progress moves them and End keeps the bytes
// reached for the next file. The reports' current state decides whether a call counts as manifest
// or release file.
constexpr uint32_t kManifestSpeedInterval = 1000;
constexpr uint32_t kFileSpeedInterval = 2000;

bool Receiving(uint8_t state) { return state == kStateReceivingManifest || state == kStateDownloading; }

}  // namespace

TransferMeter::TransferMeter(TransferReports& reports, MsClock& clock) : reports_(reports), clock_(clock) {}

void TransferMeter::ClearPlanned() {
  done_bytes_ = 0;
  total_bytes_ = 0;
}

// On overflow the wrapped sum is stored all the same, so the total must not be used after a false
// result.
bool TransferMeter::AddToTotal(int64_t bytes) { return !__builtin_add_overflow(total_bytes_, bytes, &total_bytes_); }

void TransferMeter::StartFile(int64_t base, int64_t size) {
  file_base_ = base;
  file_total_ = size;
}

void TransferMeter::RestartFile() {
  // With 700 bytes done, 200 of them staged for this file, 500 remain. A second call subtracts 0.
  done_bytes_ -= file_base_;
  file_base_ = 0;
}

void TransferMeter::Begin(int64_t expected_size) {
  const uint8_t state = reports_.State();
  if (state == kStateReceivingManifest) {
    file_base_ = 0;
    file_total_ = expected_size;
    file_position_ = 0;
    reports_.FileProgress(0, expected_size);
    done_bytes_ = 0;
    total_bytes_ = expected_size;
    overall_pos_ = 0;
    // The doubled maximum lets the manifest fill just the first half of the overall bar.
    reports_.OverallProgress(0, 2 * expected_size);
    SpeedAt(0, kManifestSpeedInterval);
  } else if (state == kStateDownloading) {
    file_position_ = file_base_;
    reports_.FileProgress(file_base_, file_total_);
    overall_pos_ = done_bytes_;
    reports_.OverallProgress(done_bytes_, total_bytes_);
    SpeedAt(overall_pos_, kFileSpeedInterval);
  }
}

void TransferMeter::Progress(int64_t received) {
  const uint8_t state = reports_.State();
  if (!Receiving(state)) return;
  // `received` counts from the start of the transfer. With a base of 200 and 500 done, which
  // include that base, 100 received give 300 for the file and 600 overall.
  file_position_ = received + file_base_;
  reports_.FileProgress(file_position_, -1);
  overall_pos_ = received + done_bytes_;
  reports_.OverallProgress(overall_pos_, -1);
  SpeedAt(overall_pos_, state == kStateReceivingManifest ? kManifestSpeedInterval : kFileSpeedInterval);
}

void TransferMeter::End() {
  if (reports_.State() == kStateDownloading) done_bytes_ = overall_pos_;
}

void TransferMeter::SpeedAt(int64_t position, uint32_t interval_ms) {
  const auto measured = speed_measure_.Measure(position, total_bytes_, clock_.NowMs(), interval_ms);
  if (!measured || !Receiving(reports_.State())) return;
  reports_.Speed(measured->bytes_per_second, measured->remaining_seconds);
}

}  // namespace tarvik::updater
