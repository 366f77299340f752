// The process's own link driven by the library against the VCI simulator on
// port <n> of a scratch COM folder: the simulator serves the device model
// and an RPC side that hands every request to the test's handler, and the
// library's seams use the given connection and a LinkCarriage on the
// process's Link. Destruction closes the device, puts the seams back,
// clears the device state and stops the simulator.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "driver/api/tarvik_32.h"
#include "driver/link/device_commands.h"
#include "driver/link/link.h"
#include "driver/link/link_carriage.h"
#include "driver/link/vci_identify.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/device_state.h"
#include "tests/support/library_seams.h"
#include "tests/support/scratch_dir.h"
#include "tools/vci_sim/device_model.h"
#include "tools/vci_sim/request_handler.h"
#include "tools/vci_sim/rpc_side.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::testing {

// Brings the process's link up on one port with the link's routines, as
// opening the device does: set-up, connect, identification.
class LinkRoutinesConnection final : public VciConnection {
 public:
  explicit LinkRoutinesConnection(uint16_t port) : port_(port) {}
  Status ConnectVci(DeviceState& state) override {
    Link& link = Link::Instance();
    LinkSetup(link, port_, 0, 3, "(00:00:00:00:00:00)");
    if (LinkConnect(link) != kLinkConnected) return ERR_DEVICE_NOT_CONNECTED;
    if (IdentifyVci(link, &state.Identity) != LINK_OK) return ERR_DEVICE_NOT_CONNECTED;
    return STATUS_NOERROR;
  }
  void LinkClose() override { tarvik::LinkClose(Link::Instance()); }

 private:
  uint16_t port_;
};

class SimulatedLinkSession {
 public:
  SimulatedLinkSession(vcisim::RequestHandler& handler, VciConnection& connection, uint16_t port = 1)
      : rpc_(handler) {
    ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1);
    vcisim::Options options;
    options.com_dir = com_dir_.path();
    options.port_number = port;
    sim_ = std::make_unique<vcisim::Simulator>(options);
    model_.Attach(*sim_);
    model_.OnSessionStart([this] { rpc_.EndSession(); });
    rpc_.Attach(*sim_);
    sim_->Start();
    seams_.emplace(connection, carriage_);
  }
  // The seams go first, closing the device while the simulator still
  // serves; the simulator stops before the parts it serves are destroyed.
  ~SimulatedLinkSession() {
    seams_.reset();
    sim_->Stop();
    sim_.reset();
    ::unsetenv("TARVIK_COM_DIR");
  }
  SimulatedLinkSession(const SimulatedLinkSession&) = delete;
  SimulatedLinkSession& operator=(const SimulatedLinkSession&) = delete;

  const vcisim::Simulator& Sim() const { return *sim_; }
  vcisim::RpcSide& Rpc() { return rpc_; }

 private:
  ScratchDir com_dir_;
  std::unique_ptr<vcisim::Simulator> sim_;
  vcisim::DeviceModel model_{vcisim::BoardPreset::kBluetooth};
  vcisim::RpcSide rpc_;
  LinkCarriage carriage_{Link::Instance()};
  std::optional<LibrarySeams> seams_;
};

// Opens the device through PassThruOpen; it must come up as device 1.
inline void OpenFirstDevice() {
  PT_ULONG device = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR);
  ASSERT_EQ(device, 1u);
}

}  // namespace tarvik::testing
