// The J2534 engine's PassThruIoctl and PassThruSetProgrammingVoltage:
// configuration, buffer clearing, voltages and the K-line inits.
#include <algorithm>
#include <iterator>

#include "driver/api/j2534.h"
#include "tools/vci_sim/j2534_engine.h"

namespace tarvik::vcisim {
namespace {

constexpr uint8_t kIoctlOpcode = 14;
constexpr uint8_t kVoltageOpcode = 11;
constexpr uint32_t kVoltagePins[] = {0, 6, 9, 11, 12, 13, 14, 15};
constexpr uint32_t kShortToGroundPin = 15;
constexpr uint32_t kMinProgrammingMv = 5000;
constexpr uint32_t kMaxProgrammingMv = 20000;
constexpr uint32_t kVoltageOff = 0xFFFFFFFF;
constexpr uint32_t kShortToGround = 0xFFFFFFFE;
// A 5-baud address byte: start, eight data and stop bit at 5 baud.
constexpr uint64_t kFiveBaudAddressUs = 2000000;

bool IsKLine(uint32_t protocol) { return protocol == ISO9141 || protocol == ISO14230; }

}  // namespace

void J2534Engine::SetProgrammingVoltage(WireReader& in) {
  uint32_t pin = 0;
  uint32_t voltage = 0;
  if (!in.U32(pin) || !in.U32(voltage)) return Malformed(kVoltageOpcode);
  if (std::ranges::find(kVoltagePins, pin) == std::end(kVoltagePins)) {
    return Finish(ERR_PIN_INVALID, "Pin " + std::to_string(pin) + " cannot carry programming voltage");
  }
  if (voltage == kShortToGround && pin != kShortToGroundPin) {
    return Finish(ERR_PIN_INVALID, "Only pin 15 can be shorted to ground");
  }
  if (voltage != kVoltageOff && voltage != kShortToGround &&
      (voltage < kMinProgrammingMv || voltage > kMaxProgrammingMv)) {
    return Finish(ERR_EXCEEDED_LIMIT, "Programming voltage " + std::to_string(voltage) + " mV is outside 5000 to 20000 mV");
  }
  if (voltage == kVoltageOff) {
    if (pin == voltage_pin_) voltage_mv_ = 0;
    return Finish(STATUS_NOERROR, "");
  }
  if (voltage_mv_ != 0 && pin != voltage_pin_) {
    return Finish(ERR_NOT_UNIQUE, "Pin " + std::to_string(voltage_pin_) + " already carries programming voltage");
  }
  voltage_pin_ = pin;
  voltage_mv_ = voltage == kShortToGround ? 0 : voltage;
  Finish(STATUS_NOERROR, "");
}

void J2534Engine::Ioctl(WireReader& in) {
  uint32_t channel_id = 0;
  uint32_t ioctl_id = 0;
  if (!in.U32(channel_id) || !in.U32(ioctl_id)) return Malformed(kIoctlOpcode);
  // The two voltage readings are of the device, whatever ID comes with them.
  if (ioctl_id == READ_VBATT) return Finish(STATUS_NOERROR, "", std::move(WireWriter().U32(options_.battery_mv)));
  if (ioctl_id == READ_PROG_VOLTAGE) return Finish(STATUS_NOERROR, "", std::move(WireWriter().U32(voltage_mv_)));
  if (ioctl_id == 0 || ioctl_id == 6 || ioctl_id > READ_PROG_VOLTAGE) {
    return Finish(ERR_INVALID_IOCTL_ID, "Invalid IOCTL ID " + std::to_string(ioctl_id));
  }
  Channel* channel = nullptr;
  if (!ChannelOrFail(channel_id, channel)) return;
  switch (ioctl_id) {
    case GET_CONFIG: {
      WireWriter out;
      out.U32(static_cast<uint32_t>(channel->Config().List().size()));
      for (const auto& [parameter, value] : channel->Config().List()) out.U32(parameter).U32(value);
      return Finish(STATUS_NOERROR, "", std::move(out));
    }
    case SET_CONFIG: {
      ConfigPairs pairs;
      if (!in.ConfigList(pairs)) return Malformed(kIoctlOpcode);
      std::string why;
      const uint32_t status = channel->Config().Set(pairs, why);
      TellEcuRates(*channel);
      return Finish(status, why);
    }
    case FIVE_BAUD_INIT:
      return FiveBaudInit(*channel, in);
    case FAST_INIT:
      return FastInit(*channel, in);
    case CLEAR_TX_BUFFER:
      channel->ClearTransmit();
      return Finish(STATUS_NOERROR, "");
    case CLEAR_RX_BUFFER:
      channel->ClearReceive();
      return Finish(STATUS_NOERROR, "");
    case CLEAR_PERIODIC_MSGS:
      channel->ClearPeriodic();
      return Finish(STATUS_NOERROR, "");
    case CLEAR_MSG_FILTERS:
      channel->ClearFilters();
      return Finish(STATUS_NOERROR, "");
    default:  // the functional message lookup table belongs to J1850PWM, which this VCI lacks
      return Finish(ERR_NOT_SUPPORTED, "The functional message lookup table exists on J1850PWM channels only");
  }
}

void J2534Engine::FiveBaudInit(Channel& channel, WireReader& in) {
  Bytes address;
  if (!in.ByteArray(address)) return Malformed(kIoctlOpcode);
  if (!IsKLine(channel.Protocol())) return Finish(ERR_NOT_SUPPORTED, "FIVE_BAUD_INIT needs a K-line channel");
  if (address.size() != 1) return Finish(ERR_INVALID_IOCTL_VALUE, "FIVE_BAUD_INIT takes exactly one address byte");
  // The address goes out at 5 baud; after W1 the sync byte comes, then the
  // key bytes W2 and W3 apart; the tester answers after W4.
  const ChannelConfig& config = channel.Config();
  uint64_t ready = scheduler_.Now();
  if (options_.pacing) {
    ready += kFiveBaudAddressUs + KLineMicros(3, channel.DataRate()) +
             1000 * uint64_t{config.Get(W1) + config.Get(W2) + config.Get(W3) + config.Get(W4)};
  }
  kline_.Reserve(ready);  // the line is busy with the init until then
  const uint8_t target = address[0];
  const bool iso14230 = channel.Protocol() == ISO14230;
  later_ = [this, ready, target, iso14230]() -> std::optional<Bytes> {
    if (scheduler_.Now() < ready) return std::nullopt;
    const std::optional<Bytes> key_bytes = ecu_.FiveBaudInit(target, iso14230);
    if (!key_bytes) return Complete(ERR_FAILED, "No ECU answered address " + std::to_string(target));
    return Complete(STATUS_NOERROR, "", std::move(WireWriter().ByteArray(*key_bytes)));
  };
}

void J2534Engine::FastInit(Channel& channel, WireReader& in) {
  WireMessage request;
  if (!in.Message(request)) return Malformed(kIoctlOpcode);
  if (!IsKLine(channel.Protocol())) return Finish(ERR_NOT_SUPPORTED, "FAST_INIT needs a K-line channel");
  if (request.protocol != channel.Protocol()) return Finish(ERR_MSG_PROTOCOL_ID, "Message protocol differs from the channel's");
  // Wake-up pattern (TiniL low, the rest of TWUP high), then the request
  // and, after the ECU's delay, its answer.
  uint64_t ready = scheduler_.Now();
  if (options_.pacing) {
    const ChannelConfig& config = channel.Config();
    ready += 1000 * uint64_t{config.Get(TWUP)} + KLineMicros(request.data.size() + 1, channel.DataRate()) +
             options_.ecu.response_delay_us + KLineMicros(7, channel.DataRate());
  }
  kline_.Reserve(ready);  // the line is busy with the init until then
  const uint32_t protocol = channel.Protocol();
  later_ = [this, ready, request = std::move(request.data), protocol]() -> std::optional<Bytes> {
    if (scheduler_.Now() < ready) return std::nullopt;
    const std::optional<Bytes> answer = ecu_.FastInit(request);
    if (!answer) return Complete(ERR_FAILED, "No ECU answered the fast init");
    WireMessage message;
    message.protocol = protocol;
    message.timestamp = static_cast<uint32_t>(scheduler_.Now());
    message.data = *answer;
    // As on every received message: no extra data follows the answer.
    message.extra_data_index = static_cast<uint32_t>(message.data.size());
    return Complete(STATUS_NOERROR, "", std::move(WireWriter().Message(message)));
  };
}

}  // namespace tarvik::vcisim
