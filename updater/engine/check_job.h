// CheckJob: the manifest's date and text from the server, its signature
// when the installation holds the release key, the selection of the
// release files and the plan that compares them with the installed and
// staged copies.
#pragma once

#include <optional>
#include <string>

#include "updater/engine/job_host.h"

namespace tarvik::updater {

class CheckJob {
 public:
  explicit CheckJob(JobHost& host);
  void Run();

 private:
  // GET of the manifest, then of its signature when the installation holds
  // the release key. False after setting the failure state.
  bool FetchManifest(std::string& manifest);
  // The plan from the new manifest (its text `manifest`), the previous one
  // and the copies on disk. False after setting the failure state.
  bool BuildPlan(const std::string& manifest);

  JobHost& host_;
  const WorkerSettings& settings_;
  UpdatePlan& plan_;
  // The manifest of the previous check, when the staging folder holds one.
  std::optional<std::string> previous_manifest_;
};

}  // namespace tarvik::updater
