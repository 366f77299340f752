// A link to the VCI simulator over a real pseudo-terminal, opened through
// the serial transport exactly as the library opens a port, and a request
// handler that tests script. The scaled clock makes the protocol's seconds
// of silence pass in a few real milliseconds each.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/link/link.h"
#include "driver/transport/serial_port.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clocks.h"
#include "tools/vci_sim/request_handler.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::testing {

// The fixture's clock scale: a 1000 ms ping time-out lasts 200 real ms,
// ample for the simulator's answer on a loaded machine under sanitizers.
constexpr uint32_t kFixtureScale = 5;
// For tests that wait out many silent answers: 7000 ms last 35 real ms.
// Only for exchanges nobody answers.
constexpr uint32_t kSilentScale = 200;

// Keeps every request and answers each from a queue; a queued answer may be
// "not ready" for a number of asks first. With nothing queued it answers an
// empty payload.
class ScriptedHandler : public vcisim::RequestHandler {
 public:
  void Accept(std::vector<uint8_t> request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    current_.reset();
    if (!script_.empty()) {
      current_ = std::move(script_.front());
      script_.pop_front();
    }
  }
  std::optional<std::vector<uint8_t>> Answer() override {
    std::lock_guard lock(mutex_);
    if (!current_) return std::vector<uint8_t>{};
    if (current_->not_ready > 0) {
      --current_->not_ready;
      ++not_ready_answers_;
      return std::nullopt;
    }
    return current_->answer;
  }

  void Queue(std::vector<uint8_t> answer, unsigned not_ready = 0) {
    std::lock_guard lock(mutex_);
    script_.push_back({std::move(answer), not_ready});
  }
  std::vector<std::vector<uint8_t>> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  unsigned NotReadyAnswers() const {
    std::lock_guard lock(mutex_);
    return not_ready_answers_;
  }

 private:
  struct Scripted {
    std::vector<uint8_t> answer;
    unsigned not_ready;
  };
  mutable std::mutex mutex_;
  std::deque<Scripted> script_;
  std::optional<Scripted> current_;
  std::vector<std::vector<uint8_t>> requests_;
  unsigned not_ready_answers_ = 0;
};

// Port 1 of a scratch COM folder is the simulator; the link's transport is
// open on it when the test body starts.
class SimLinkTest : public ::testing::Test {
 protected:
  explicit SimLinkTest(vcisim::Options options = {}) {
    ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1);
    options.com_dir = com_dir_.path();
    options.port_number = 1;
    sim_ = std::make_unique<vcisim::Simulator>(options);
    sim_->Start();
    link_.AttachTransport(std::make_unique<SerialTransport>(1));
  }
  void SetUp() override { ASSERT_TRUE(link_.Transport()->Open()); }
  ~SimLinkTest() override {
    link_.DetachTransport();
    sim_->Stop();
    sim_.reset();
    ::unsetenv("TARVIK_COM_DIR");
  }

  // Command bytes the simulator received, in order.
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> commands;
    for (const vcisim::Request& request : sim_->Requests()) commands.push_back(request.command);
    return commands;
  }

  // From here on time moves only when the library sleeps, so waits can be
  // measured exactly (the simulator must answer everything then).
  void UseManualClock() { SetActiveClock(&manual_clock_); }
  uint32_t ManualNow() { return manual_clock_.NowMs(); }

  ScaledClock clock_{kFixtureScale};
  ManualClock manual_clock_{1000};
  ClockOverride clock_override_{clock_};
  ScratchDir com_dir_;
  std::unique_ptr<vcisim::Simulator> sim_;
  Link link_;
};

}  // namespace tarvik::testing
