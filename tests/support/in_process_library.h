// The driver library's exports in the test's own process, wired to the VCI
// exactly as the shared library wires itself at load (the process's Link,
// LinkVciConnection for PassThruOpen, LinkCarriage for the calls), so tests
// can set the clock the link layer reads. Private settings folders and a
// private COM folder come with it; the device is closed and the seams put
// back at the end.
#pragma once

#include <stdlib.h>

#include "driver/link/link.h"
#include "driver/link/link_carriage.h"
#include "driver/rpc/vci_link_connection.h"
#include "tests/support/library_seams.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"

namespace tarvik::testing {

class InProcessLibrary {
 public:
  InProcessLibrary() { ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1); }
  ~InProcessLibrary() { ::unsetenv("TARVIK_COM_DIR"); }
  InProcessLibrary(const InProcessLibrary&) = delete;
  InProcessLibrary& operator=(const InProcessLibrary&) = delete;

  const std::string& ComDir() const { return com_dir_.path(); }

 private:
  PrivateSettings settings_;  // no settings key: PassThruOpen uses COM1
  ScratchDir com_dir_;
  LinkVciConnection connection_{Link::Instance()};
  LinkCarriage carriage_{Link::Instance()};
  LibrarySeams seams_{connection_, carriage_};
};

}  // namespace tarvik::testing
