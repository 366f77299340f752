// The plan of an update: what the check job found on the server and on
// disk, which files the install replaces and which of them the download
// still has to fetch. The check job writes it; the download, install and
// setup jobs read it, and the window reads it while the worker is idle.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvik::updater {

// One release file of the plan.
struct PlannedFile {
  std::string name;  // relative path with backslashes
  std::string server_crc;
  std::string server_size;
  std::string server_sha256;
  std::string previous_crc;
  std::string previous_size;
  std::string local_crc;
  std::string local_size;
  bool install = false;
  bool download = false;
};

struct UpdatePlan {
  std::string manifest_date;  // "ddmmyyhhnn", "" when the server gave none
  std::string base_url;       // the release files' folder on the server, ending in "/"
  std::string app_name;       // the application element the manifest is read for
  bool signed_release = false;
  std::vector<PlannedFile> files;
  std::vector<size_t> to_install;   // indices into `files`
  std::vector<size_t> to_download;  // indices into `files`, a part of `to_install`

  // The names of the files at `indices`.
  std::vector<std::string> Names(const std::vector<size_t>& indices) const;
};

// Where the staged copy of a release file lies below the installation
// folder `app_folder` (ending in "/").
std::string StagingPath(const std::string& app_folder, const std::string& name);

}  // namespace tarvik::updater
