// NetworkAvailable from the interface list (getifaddrs).
#include "updater/net/network_available.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tarvik::updater {

// Walks the system's interface list until an entry is up, is not loopback and holds an IPv4 or
// IPv6 address; `detail` is written only when the answer is false.
bool NetworkAvailable(std::string& detail) {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    detail = std::string("Unable to list the network interfaces: ") + std::strerror(errno);
    return false;
  }
  bool found = false;
  for (struct ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, which must be skipped before
    // its family is read.
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    found = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0 &&
            (family == AF_INET || family == AF_INET6);
  }
  ::freeifaddrs(list);
  if (!found) detail = "No network interface is up";
  return found;
}

}  // namespace tarvik::updater
