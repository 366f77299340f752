// The car's ECUs on the simulated buses. On CAN each listens on its own
// physical identifier (engine 0x7E0, transmission 0x7E1, …) and on the
// functional 0x7DF and answers on its identifier + 8; with 29-bit
// identifiers on 0x18DA<address>F1 and 0x18DB33F1, answering on
// 0x18DAF1<address>; each has ISO-TP endpoints of its own, so a functional
// request collects one answer per ECU. A "response pending" answer is
// followed by the final one after kPendingGapUs. On the K-line the ECU that
// has one wakes up on a 5-baud address 0x33 or a fast init, then answers
// ISO 9141-2 or ISO 14230 framed requests (with their checksums), no
// sooner than P2min after each, until it has been idle for five seconds or
// is told to stop communicating.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/ecu_description.h"
#include "tools/vci_sim/ecu_server.h"
#include "tools/vci_sim/iso_tp.h"
#include "tools/vci_sim/kline_services.h"
#include "tools/vci_sim/scheduler.h"

namespace tarvik::vcisim {

struct EcuOptions {
  std::vector<EcuSettings> ecus = {DefaultEngine(), DefaultTransmission()};
  uint64_t response_delay_us = 0;  // from the end of a request to the start of its answer
  uint8_t block_size = 0;          // the ECUs' flow control when a request is segmented
  uint8_t st_min = 0;
  // Flow-control WAIT frames before each clear-to-send, and their spacing.
  uint32_t wait_frames = 0;
  uint64_t wait_gap_us = 0;
  // STmin the ECUs keep between the consecutive frames of their answers
  // instead of the one the tester's flow control asks for (0: the tester's).
  uint8_t answer_st_min = 0;
};

// Functional identifiers; each ECU's physical and answer ones follow from
// its EcuSettings.
constexpr uint32_t kFunctionalId11 = 0x7DF;
constexpr uint32_t kFunctionalId29 = 0x18DB33F1;
// K-line addresses: the OBD functional address a 5-baud init sends and the
// tester's.
constexpr uint8_t kKLineInitAddress = 0x33;
constexpr uint8_t kTesterAddress = 0xF1;
// Between a "response pending" answer and the final one.
constexpr uint64_t kPendingGapUs = 100000;

class EcuNode {
 public:
  EcuNode(Scheduler& scheduler, Bus& can, Bus& kline, EcuOptions options);
  EcuNode(const EcuNode&) = delete;
  EcuNode& operator=(const EcuNode&) = delete;

  // Rates the tester's channels run the buses at.
  void SetCanBitRate(uint32_t rate) { can_bit_rate_ = rate; }
  uint32_t CanBitRate() const { return can_bit_rate_; }
  void SetKLineBaudRate(uint32_t rate) { kline_baud_ = rate; }

  // The key bytes of a 5-baud init at `address`, nullopt when no ECU
  // answers that address. ISO 14230 key bytes when `iso14230`.
  std::optional<Bytes> FiveBaudInit(uint8_t address, bool iso14230);
  // The answer (without checksum) to a fast init's StartCommunication
  // request (given without checksum), nullopt when it is not one.
  std::optional<Bytes> FastInit(const Bytes& request);

  // The first ECU (the engine of the default car) as it is now; nullptr
  // for a car without ECUs.
  const EcuServer* FirstServer() const { return units_.empty() ? nullptr : &units_.front()->server; }

 private:
  struct Unit;
  struct CanEndpoint {
    CanEndpoint(EcuNode& node, Unit& unit, bool extended);
    EcuNode& node;
    Unit& unit;
    bool extended;
    IsoTpEndpoint iso_tp;
    std::deque<Bytes> answers;  // waiting to be sent, one after the other
    bool pending_sent = false;  // the answer going out says "response pending"
  };
  struct Unit {
    Unit(EcuNode& node, EcuSettings settings);
    EcuServer server;
    uint32_t physical11;
    uint32_t physical29;
    CanEndpoint can11;
    CanEndpoint can29;
  };

  void OnCanFrame(const BusFrame& frame);
  void AnswerOnCan(CanEndpoint& endpoint, const Bytes& request, bool functional);
  void SendNextCanAnswer(CanEndpoint& endpoint);
  void AfterCanAnswer(CanEndpoint& endpoint);
  void OnKLineMessage(const BusFrame& frame);
  bool KLineAwake() const;
  void WakeKLine(bool iso14230);

  Scheduler& scheduler_;
  Bus& can_;
  Bus& kline_;
  EcuOptions options_;
  uint32_t can_bit_rate_ = 500000;
  uint32_t kline_baud_ = 10400;
  std::vector<std::unique_ptr<Unit>> units_;
  Unit* kline_unit_ = nullptr;  // the ECU on the K-line, if any
  KLineServices kline_services_;
  enum class KLineMode { kAsleep, kIso9141, kIso14230 };
  KLineMode kline_mode_ = KLineMode::kAsleep;
  uint64_t kline_last_active_ = 0;
};

// Sum of `bytes` modulo 256, the K-line checksum.
uint8_t KLineChecksum(const uint8_t* bytes, size_t n);

}  // namespace tarvik::vcisim
