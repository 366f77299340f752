// The simulated VCI the J2534 benchmarks talk to: the simulator serving the
// device model and, behind the RPC side, the J2534 engine on a steady
// clock, with the library's connection and a carriage on the process's
// link in place for the life of the object.
#pragma once

#include "driver/link/link.h"
#include "driver/link/link_carriage.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/rpc_carriage.h"
#include "tools/vci_sim/device_model.h"
#include "tools/vci_sim/engine_clock.h"
#include "tools/vci_sim/j2534_engine.h"
#include "tools/vci_sim/rpc_side.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::bench {

class EngineVci {
 public:
  EngineVci(const vcisim::Options& options, const vcisim::EngineOptions& engine_options, VciConnection& connection)
      : sim_(options), engine_(clock_, engine_options), rpc_(engine_) {
    model_.Attach(sim_);
    rpc_.Attach(sim_);
    sim_.Start();
    SetActiveConnection(&connection);
    SetActiveCarriage(&carriage_);
  }
  ~EngineVci() {
    SetActiveCarriage(nullptr);
    SetActiveConnection(nullptr);
    sim_.Stop();
  }
  EngineVci(const EngineVci&) = delete;
  EngineVci& operator=(const EngineVci&) = delete;

  const vcisim::Simulator& Sim() const { return sim_; }

 private:
  vcisim::Simulator sim_;
  vcisim::DeviceModel model_{vcisim::BoardPreset::kBluetooth};
  vcisim::SteadyEngineClock clock_;
  vcisim::J2534Engine engine_;
  vcisim::RpcSide rpc_;
  LinkCarriage carriage_{Link::Instance()};
};

}  // namespace tarvik::bench
