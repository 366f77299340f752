// DownloadJob: fetches every planned file that is not staged yet into the
// staging folder, continuing a partial copy with a byte range, noting which
// entry each staged copy belongs to, and never writing through a link or
// past the size the manifest gives.
#pragma once

#include <string>

#include "updater/engine/job_host.h"

namespace tarvik::updater {

class DownloadJob {
 public:
  explicit DownloadJob(JobHost& host);
  void Run();

 private:
  // "" when the file system of the staging folder has room for what the
  // download still has to fetch; else why not, with both figures.
  std::string RoomForDownload();

  JobHost& host_;
  const WorkerSettings& settings_;
  const UpdatePlan& plan_;
};

}  // namespace tarvik::updater
