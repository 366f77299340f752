// The update log file. Lines end in LF; each line is flushed at once so a
// killed run loses nothing it has written.
#include "updater/engine/update_log.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "updater/install/file_tree.h"

namespace tarvik::updater {

KxLogger::KxLogger(const std::string& file_name, std::vector<std::string>* display)
    : file_name_(file_name), display_(display) {
  const std::string folder = std::filesystem::path(file_name).parent_path().string();
  if (!folder.empty()) ForceFolders(folder);
  file_ = std::fopen(file_name.c_str(), "a");
}

KxLogger::~KxLogger() {
  Write("[End]");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[128] = "";
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%c", &local);
  Write(std::string("Data = ") + text);
  if (file_ != nullptr) std::fclose(file_);
}

void KxLogger::Write(const std::string& line) {
  if (display_ != nullptr) display_->push_back(line);
  if (file_ == nullptr) return;
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

std::string UpdateLogPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "UpdateLog.txt";
  return (program.parent_path() / "UpdateLog.txt").string();
}

}  // namespace tarvik::updater
