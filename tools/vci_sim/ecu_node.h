// The ECU on the simulated buses: on CAN it listens on 0x7DF (functional)
// and 0x7E0 (physical) and answers on 0x7E8, and with 29-bit identifiers on
// 0x18DB33F1 / 0x18DA10F1 answering on 0x18DAF110, through ISO-TP
// endpoints of its own; on the K-line it wakes up on a 5-baud address 0x33
// or a fast init, then answers ISO 9141-2 or ISO 14230 framed requests
// (with their checksums) until it has been idle for five seconds.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/iso_tp.h"
#include "tools/vci_sim/obd_ecu.h"
#include "tools/vci_sim/scheduler.h"

namespace tarvik::vcisim {

struct EcuOptions {
  EcuSettings obd;
  uint64_t response_delay_us = 0;  // from the end of a request to the start of its answer
  uint8_t block_size = 0;          // the ECU's flow control when a request is segmented
  uint8_t st_min = 0;
};

// Identifiers of the OBD-II ECU on CAN.
constexpr uint32_t kFunctionalId11 = 0x7DF;
constexpr uint32_t kPhysicalId11 = 0x7E0;
constexpr uint32_t kResponseId11 = 0x7E8;
constexpr uint32_t kFunctionalId29 = 0x18DB33F1;
constexpr uint32_t kPhysicalId29 = 0x18DA10F1;
constexpr uint32_t kResponseId29 = 0x18DAF110;
// K-line addresses: the OBD functional address a 5-baud init sends, the
// ECU's own address and the tester's.
constexpr uint8_t kKLineInitAddress = 0x33;
constexpr uint8_t kEcuAddress = 0x10;
constexpr uint8_t kTesterAddress = 0xF1;

class EcuNode {
 public:
  EcuNode(Scheduler& scheduler, Bus& can, Bus& kline, EcuOptions options);
  EcuNode(const EcuNode&) = delete;
  EcuNode& operator=(const EcuNode&) = delete;

  // Rates the tester's channels run the buses at.
  void SetCanBitRate(uint32_t rate) { can_bit_rate_ = rate; }
  void SetKLineBaudRate(uint32_t rate) { kline_baud_ = rate; }

  // The key bytes of a 5-baud init at `address`, nullopt when the ECU does
  // not answer that address. ISO 14230 key bytes when `iso14230`.
  std::optional<Bytes> FiveBaudInit(uint8_t address, bool iso14230);
  // The answer (without checksum) to a fast init's StartCommunication
  // request (given without checksum), nullopt when it is not one.
  std::optional<Bytes> FastInit(const Bytes& request);

  const ObdEcu& Obd() const { return obd_; }

 private:
  struct CanEndpoint {
    CanEndpoint(EcuNode& node, bool extended);
    EcuNode& node;
    bool extended;
    IsoTpEndpoint iso_tp;
    std::deque<Bytes> answers;  // waiting to be sent, one after the other
  };

  void OnCanFrame(const BusFrame& frame);
  void AnswerOnCan(CanEndpoint& endpoint, const Bytes& request, bool functional);
  void SendNextCanAnswer(CanEndpoint& endpoint);
  void OnKLineMessage(const BusFrame& frame);
  bool KLineAwake() const;

  Scheduler& scheduler_;
  Bus& can_;
  Bus& kline_;
  EcuOptions options_;
  ObdEcu obd_;
  uint32_t can_bit_rate_ = 500000;
  uint32_t kline_baud_ = 10400;
  CanEndpoint can11_;
  CanEndpoint can29_;
  enum class KLineMode { kAsleep, kIso9141, kIso14230 };
  KLineMode kline_mode_ = KLineMode::kAsleep;
  uint64_t kline_last_active_ = 0;
};

// Sum of `bytes` modulo 256, the K-line checksum.
uint8_t KLineChecksum(const uint8_t* bytes, size_t n);

}  // namespace tarvik::vcisim
