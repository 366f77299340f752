// The plan's names and the staged copies' paths.
#include "updater/engine/update_plan.h"

#include "updater/install/file_tree.h"
#include "updater/install/install_transaction.h"

namespace tarvik::updater {

// Looks up file names in the order of the given indices, which must be below files.size() as
// access is unchecked, and joins staging paths without adding separators.
std::vector<std::string> UpdatePlan::Names(const std::vector<size_t>& indices) const {
  std::vector<std::string> names;
  for (size_t index : indices) names.push_back(files[index].name);
  return names;
}

std::string StagingPath(const std::string& app_folder, const std::string& name) {
  return app_folder + kStagingFolder + LocalRelative(name);
}

}  // namespace tarvik::updater
