// The command side of the simulated device: a table of handlers, the
// default answers, and the built-in CMD_POLL that walks a pending command's
// steps. It knows nothing of frames or ttys, so device models plug in here as
// more handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "tools/vci_sim/frame_codec.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::vcisim {

class Dispatcher {
 public:
  Dispatcher();

  // Any thread. An empty handler removes the command from the table.
  // Throws std::invalid_argument for CMD_POLL and CMD_REPEAT, which are built in.
  void SetHandler(uint8_t command, Handler handler);

  // Serving thread only. Handlers run with no lock held, so they may call
  // back into the simulator.
  Answer Dispatch(const Request& request);

 private:
  Answer Poll();

  std::mutex mutex_;  // guards handlers_
  std::map<uint8_t, Handler> handlers_;
  // Steps of the pending command; it stays pending until another command
  // (other than CMD_POLL) is dispatched.
  std::vector<PollStep> pending_;
  size_t next_step_ = 0;
};

}  // namespace tarvik::vcisim
