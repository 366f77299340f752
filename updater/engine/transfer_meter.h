// TransferMeter: the byte figures of the worker's transfers (the current
// file's staged base and size, the bytes done and the bytes in all) and the
// progress and speed they show. The manifest's transfer is the whole work
// of its state; a release file's continues the bytes done before it.
#pragma once

#include <cstdint>

#include "updater/engine/progress_texts.h"
#include "updater/engine/worker_config.h"

namespace tarvik::updater {

// Where the meter's figures go: the worker's reports.
class TransferReports {
 public:
  virtual ~TransferReports() = default;
  // The worker's current state: the meter moves the displays only while
  // the manifest or a release file is being received.
  virtual uint8_t State() const = 0;
  // A negative figure keeps the one shown.
  virtual void FileProgress(int64_t position, int64_t maximum) = 0;
  virtual void OverallProgress(int64_t position, int64_t maximum) = 0;
  // `remaining_seconds` is -1 when the rate is zero.
  virtual void Speed(int64_t bytes_per_second, int64_t remaining_seconds) = 0;
};

class TransferMeter {
 public:
  TransferMeter(TransferReports& reports, MsClock& clock);

  // The speed measure starts over.
  void ResetSpeed() { speed_measure_.Reset(); }

  // The plan's figures: bytes already staged and bytes of every file the
  // install replaces.
  void ClearPlanned();
  // False when the sum no longer fits.
  bool AddToTotal(int64_t bytes);
  void AddDone(int64_t bytes) { done_bytes_ += bytes; }
  int64_t DoneBytes() const { return done_bytes_; }
  int64_t TotalBytes() const { return total_bytes_; }

  // The next release file: `base` of its `size` bytes are staged already.
  void StartFile(int64_t base, int64_t size);
  // The server sends the whole file instead of the rest: the staged bytes
  // no longer count as done.
  void RestartFile();
  int64_t FileBase() const { return file_base_; }
  int64_t FileSize() const { return file_total_; }

  // A transfer's body begins, has brought `received` bytes, has ended.
  void Begin(int64_t expected_size);
  void Progress(int64_t received);
  void End();

 private:
  void SpeedAt(int64_t position, uint32_t interval_ms);

  TransferReports& reports_;
  MsClock& clock_;
  SpeedMeasure speed_measure_;
  int64_t file_base_ = 0;
  int64_t file_total_ = 0;
  int64_t file_position_ = 0;
  int64_t done_bytes_ = 0;
  int64_t total_bytes_ = 0;
  int64_t overall_pos_ = 0;
};

}  // namespace tarvik::updater
