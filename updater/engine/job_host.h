// JobHost: what a job of the update worker sees of it. A job (check,
// download, install, setup generation) runs on the worker's thread, tests
// for an abort between steps, reports states, texts and progress through
// the host, reads the settings and the environment, and shares the plan,
// the HTTP client and the transfer figures with the jobs that follow.
#pragma once

#include <cstdint>
#include <string>

#include "updater/engine/transfer_meter.h"
#include "updater/engine/update_plan.h"
#include "updater/engine/worker_config.h"
#include "updater/net/http_client.h"

namespace tarvik::updater {

// Thrown by `JobHost::AbortTest` to leave a job that is to stop; the
// worker catches it and reports no state of its own.
struct JobAborted {};

class JobHost : public TransferReports {
 public:
  // Throws JobAborted once the job is to stop.
  virtual void AbortTest() = 0;
  // True once the job is to stop, for work that cannot throw (the packer's
  // cancel test).
  virtual bool Stopping() const = 0;

  // Each report returns once the window has handled it.
  virtual void SetState(uint8_t state, const std::string& detail) = 0;
  // Enters `state` with the file text, transfer texts, both progress bars
  // and the speed measure back at zero, then honours a pending abort.
  virtual void BeginTransfer(uint8_t state) = 0;
  virtual void FileText(const std::string& text) = 0;
  // A line for the update log that is not a state report.
  virtual void Notice(const std::string& line) = 0;
  // "of" in the window's language, for the counted texts.
  virtual const std::string& OfWord() const = 0;

  virtual const WorkerSettings& Settings() const = 0;  // AppFolder ends in "/"
  virtual const WorkerEnvironment& Environment() const = 0;  // every part filled in
  virtual UpdatePlan& Plan() = 0;
  virtual HttpClient& Http() = 0;
  virtual TransferMeter& Meter() = 0;
};

}  // namespace tarvik::updater
