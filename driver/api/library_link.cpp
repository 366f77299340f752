// The shipped library's connection to the VCI: from load to unload every
// J2534 body reaches the VCI through the process's one Link, PassThruOpen
// brings it up through LinkVciConnection and the calls travel in
// LinkCarriage. Only the shared library holds this unit; the internal
// libraries the tests link keep the "no link" seams until a test installs
// what it needs.
#include "driver/link/link.h"
#include "driver/link/link_carriage.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/rpc_carriage.h"
#include "driver/rpc/vci_link_connection.h"

namespace tarvik {
namespace {

class LibraryLink {
 public:
  LibraryLink() {
    SetActiveCarriage(&carriage_);
    SetActiveConnection(&connection_);
  }
  ~LibraryLink() {
    SetActiveCarriage(nullptr);
    SetActiveConnection(nullptr);
  }
  LibraryLink(const LibraryLink&) = delete;
  LibraryLink& operator=(const LibraryLink&) = delete;

 private:
  LinkCarriage carriage_{Link::Instance()};
  LinkVciConnection connection_{Link::Instance()};
};

const LibraryLink library_link;

}  // namespace
}  // namespace tarvik
