// A whole simulated VCI on serial port <n> of a COM folder: the device model
// (identity, state, SD card) and the J2534 engine with its OBD-II ECU
// behind the RPC side, served over a fresh pseudo-terminal on a thread of
// its own; each PassThruOpen, and each close of the port, ends the
// session that was there. Stop (or destruction) closes the pseudo-terminal, which the
// library sees as the VCI disappearing.
#pragma once

#include <memory>
#include <string>

#include "tools/vci_sim/device_model.h"
#include "tools/vci_sim/engine_clock.h"
#include "tools/vci_sim/j2534_engine.h"
#include "tools/vci_sim/rpc_side.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::testing {

class SimulatedVci {
 public:
  SimulatedVci(const std::string& com_dir, uint32_t port_number,
               vcisim::BoardPreset preset = vcisim::BoardPreset::kBluetooth)
      : engine_(clock_, vcisim::EngineOptions{}), rpc_(engine_), model_(preset) {
    vcisim::Options options;
    options.com_dir = com_dir;
    options.port_number = port_number;
    simulator_ = std::make_unique<vcisim::Simulator>(options);
    model_.Attach(*simulator_);
    model_.OnSessionStart([this] { rpc_.EndSession(); });
    simulator_->OnPortClosed([this] { rpc_.EndSession(); });
    rpc_.Attach(*simulator_);
  }
  ~SimulatedVci() { Stop(); }
  SimulatedVci(const SimulatedVci&) = delete;
  SimulatedVci& operator=(const SimulatedVci&) = delete;

  // Configure the model before Start.
  vcisim::DeviceModel& Model() { return model_; }
  const vcisim::J2534Engine& Engine() const { return engine_; }
  const vcisim::RpcSide& Rpc() const { return rpc_; }
  vcisim::Simulator& Sim() { return *simulator_; }

  void Start() { simulator_->Start(); }
  // Stops serving and closes the pseudo-terminal.
  void Stop() {
    if (simulator_) simulator_->Stop();
    simulator_.reset();
  }

 private:
  vcisim::SteadyEngineClock clock_;
  vcisim::J2534Engine engine_;
  vcisim::RpcSide rpc_;
  vcisim::DeviceModel model_;
  std::unique_ptr<vcisim::Simulator> simulator_;
};

}  // namespace tarvik::testing
