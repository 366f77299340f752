// KxLogger: the update log. One line per event, appended to a text file that
// grows from run to run; each run ends with "[End]" and a "Data = " line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarvik::updater {

class KxLogger {
 public:
  // Creates the file's missing folders, then opens the file for appending.
  // A display list, when given, receives every line as well.
  explicit KxLogger(const std::string& file_name, std::vector<std::string>* display = nullptr);
  ~KxLogger();
  KxLogger(const KxLogger&) = delete;
  KxLogger& operator=(const KxLogger&) = delete;

  void Write(const std::string& line);
  bool IsOpen() const { return file_ != nullptr; }

 private:
  std::string file_name_;
  std::vector<std::string>* display_;
  std::FILE* file_ = nullptr;
};

// "UpdateLog.txt" in the folder of the running program.
std::string UpdateLogPath();

}  // namespace tarvik::updater
