// SetupJob: packs the installed release into a zip in a private temporary
// folder, checks it, cuts it into blocks and writes the setup file
// (template, blocks, record, trailer).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "updater/engine/job_host.h"

namespace tarvik::updater {

class SetupJob {
 public:
  // `order` receives the record's block list and total size.
  SetupJob(JobHost& host, SetupOrder& order);
  void Run();

 private:
  // The state that ends the job and its detail.
  using Outcome = std::pair<uint8_t, std::string>;
  void Steps(Outcome& outcome);
  bool MakeTempFolder(std::string& failure);
  bool PackRelease(const std::string& archive, std::vector<std::string>& relatives, Outcome& outcome);
  bool WriteSetup(const std::vector<std::string>& parts, Outcome& outcome);

  JobHost& host_;
  const WorkerSettings& settings_;
  const UpdatePlan& plan_;
  SetupOrder& setup_;
  std::string temp_folder_;
};

}  // namespace tarvik::updater
