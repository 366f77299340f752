// A J2534 client that leaves its session behind: it loads the library,
// opens the VCI named by the environment, connects the channels given as
// protocol numbers, prints each channel ID and ends without disconnecting or
// closing ("exit") or by aborting ("crash"), as client programs that stop
// half way do. "open" only tries PassThruOpen and prints its status and
// PassThruGetLastError's text, as a second program meets a VCI that
// another one holds. Used by the session end-to-end tests as a second
// process.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/driver_library.h"

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode != "exit" && mode != "crash" && mode != "open") {
    std::fprintf(stderr, "usage: tarvik_session_client exit|crash PROTOCOL... | open\n");
    return 2;
  }
  const tarvik::probe::J2534Api& api = tarvik::testing::DriverLibrary();
  PT_ULONG device = 0;
  if (mode == "open") {
    const PT_LONG status = api.PassThruOpen(nullptr, &device);
    char text[80] = {};
    api.PassThruGetLastError(text);
    std::printf("%ld %lu %s\n", static_cast<long>(status), static_cast<unsigned long>(device), text);
    return 0;
  }
  if (api.PassThruOpen(nullptr, &device) != STATUS_NOERROR) {
    std::fprintf(stderr, "PassThruOpen failed\n");
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    PT_ULONG channel = 0;
    const PT_LONG status = api.PassThruConnect(device, std::strtoul(argv[i], nullptr, 10), 0, 500000, &channel);
    if (status != STATUS_NOERROR) {
      std::fprintf(stderr, "PassThruConnect failed with %ld\n", static_cast<long>(status));
      return 1;
    }
    std::printf("%lu\n", static_cast<unsigned long>(channel));
  }
  std::fflush(stdout);
  if (mode == "crash") std::abort();
  return 0;
}
