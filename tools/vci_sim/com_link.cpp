// Creation and removal of the COM<n> symlink.

#include "tools/vci_sim/com_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tarvik::vcisim {

ComLink::ComLink(const std::string& dir, uint32_t port_number, const std::string& target) {
  if (dir.empty()) return;
  // The folder is made when missing, as a user pointing TARVIK_COM_DIR at a
  // new folder expects; failing to make it shows in the symlink error below.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::string path = dir + "/COM" + std::to_string(port_number);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot make the symlink " + path + ": " + std::strerror(errno));
  }
  path_ = path;
}

ComLink::~ComLink() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace tarvik::vcisim
