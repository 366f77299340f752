// The home folder and whole writes on POSIX (home_folder.h, write_all.h).
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/home_folder.h"
#include "platform/write_all.h"

namespace tarvik::platform {

std::string HomeFolder() {
  const char* home = ::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // The account entry is consulted only when HOME is unset or not absolute. An entry too long for
  // the 4096-byte buffer makes the call fail, and the result is then empty.
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    // A signal before anything was written repeats the call; after a partial write the pointer and
    // count below move past the n bytes taken.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tarvik::platform
