// InstallJob: checks the staged copies (every one must be there, have the
// manifest's size and match its SHA-256 where the manifest gives one, which
// a signed release must), then replaces the installed files as one
// transaction and removes the staging folder.
#pragma once

#include "updater/engine/job_host.h"

namespace tarvik::updater {

class InstallJob {
 public:
  explicit InstallJob(JobHost& host);
  void Run();

 private:
  JobHost& host_;
  const WorkerSettings& settings_;
  const UpdatePlan& plan_;
};

}  // namespace tarvik::updater
