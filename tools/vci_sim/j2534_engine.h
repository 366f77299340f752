// The simulated VCI's J2534 engine: decodes each request payload (opcode
// and big-endian fields), carries the call out as a J2534-1 v04.04 device
// would, on channels that talk over simulated buses to an OBD-II ECU, and
// encodes the answer. Calls that take time (reads and writes with a
// time-out, K-line inits) stay "not ready" until the engine's clock has
// moved far enough; nothing here sleeps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/vci_sim/broadcaster.h"
#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/channel.h"
#include "tools/vci_sim/ecu_node.h"
#include "tools/vci_sim/engine_clock.h"
#include "tools/vci_sim/request_handler.h"
#include "tools/vci_sim/scheduler.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

struct EngineOptions {
  EcuOptions ecu;
  uint32_t battery_mv = 12600;  // what READ_VBATT measures
  bool pacing = false;          // frames take their line time, inits their wake-up time
  std::vector<BroadcastFrame> broadcast;  // none: the bus is quiet unless asked
};

// The largest answer a call may get (the library's answer buffer).
constexpr size_t kMaxAnswerSize = 33280;

class J2534Engine : public RequestHandler {
 public:
  J2534Engine(EngineClock& clock, EngineOptions options);
  J2534Engine(const J2534Engine&) = delete;
  J2534Engine& operator=(const J2534Engine&) = delete;

  void Accept(std::vector<uint8_t> request) override;
  std::optional<std::vector<uint8_t>> Answer() override;
  // Every channel with its filters, periodic messages and queues, the
  // programming voltage, the last error and a pending call are gone; the
  // next channel is number 1 again. The vehicle is untouched.
  void EndSession() override;

  // Sees every frame put on the CAN bus: who sent it, the bus time its
  // transmission ends and the bus's bit rate then.
  using CanObserver = std::function<void(BusSide from, const BusFrame& frame, uint64_t end, uint32_t bit_rate)>;
  void ObserveCan(CanObserver observer) {
    can_.Observe([this, observer = std::move(observer)](BusSide from, const BusFrame& frame, uint64_t end) {
      observer(from, frame, end, ecu_.CanBitRate());
    });
  }

 private:
  // What a call does: its answer now, or a check that yields the answer
  // once it is ready.
  using Later = std::function<std::optional<Bytes>()>;

  void Run(uint32_t opcode, WireReader& in);
  // The answer payload of a call: its status, then `out` on success. The
  // status becomes the last error, with `why` as its text on a failure.
  Bytes Complete(uint32_t status, const std::string& why, WireWriter out = {});
  // A failing read or write that got part of the way (ERR_TIMEOUT,
  // ERR_BUFFER_FULL): the status, then the count done and `messages`.
  Bytes Partial(uint32_t status, const std::string& why, uint32_t count, WireWriter messages);
  void Finish(uint32_t status, const std::string& why, WireWriter out = {}) { answer_ = Complete(status, why, std::move(out)); }
  Channel* FindChannel(uint32_t channel_id);
  bool ChannelOrFail(uint32_t channel_id, Channel*& channel);
  void Malformed(uint32_t opcode);

  void Connect(WireReader& in);
  void Disconnect(WireReader& in);
  void ReadMsgs(WireReader& in);
  void WriteMsgs(WireReader& in);
  void StartPeriodicMsg(WireReader& in);
  void StopPeriodicMsg(WireReader& in);
  void StartMsgFilter(WireReader& in);
  void StopMsgFilter(WireReader& in);
  void SetProgrammingVoltage(WireReader& in);
  void GetLastError();
  void Ioctl(WireReader& in);
  void FiveBaudInit(Channel& channel, WireReader& in);
  void FastInit(Channel& channel, WireReader& in);
  void TellEcuRates(const Channel& channel);

  EngineClock& clock_;
  EngineOptions options_;
  Scheduler scheduler_;
  Bus can_;
  Bus kline_;
  EcuNode ecu_;
  std::unique_ptr<Broadcaster> broadcaster_;

  uint32_t next_channel_id_ = 1;
  std::map<uint32_t, std::unique_ptr<Channel>> channels_;
  uint32_t last_error_status_ = 0;
  std::string last_error_text_;
  uint32_t voltage_pin_ = 0;  // the pin with programming voltage on it
  uint32_t voltage_mv_ = 0;   // 0 when none

  std::optional<Bytes> answer_;
  Later later_;
};

}  // namespace tarvik::vcisim
