// Per-protocol configuration parameters (see channel_config.h).
#include "tools/vci_sim/channel_config.h"

#include <algorithm>
#include <iterator>

#include "driver/api/j2534.h"

namespace tarvik::vcisim {
namespace {

// Keeps a channel's parameters as an ordered list of pairs and checks changes against rules picked
// by protocol. RulesOf joins the shared rules with those of the CAN or K-line family; the
// constructor turns them into pairs holding the defaults, and Set builds the same rules again to
// look up the limits. Since both start from the same protocol, a parameter that has a rule also
// has a pair to write to. The data rate is the exception to min and max: ValidDataRate looks it up
// in a list of rates.
struct Rule {
  uint32_t parameter;
  uint32_t default_value;
  uint32_t min;
  uint32_t max;
  bool also_ffff;  // 0xFFFF is allowed too ("use what the ECU says")
};

// The zeros of DATA_RATE are never read: the constructor stores the channel's own rate, and Set
// asks ValidDataRate instead of using the range.
constexpr Rule kCommon[] = {
    {DATA_RATE, 0, 0, 0, false},  // checked against the protocol's rates
    {LOOPBACK, 0, 0, 1, false},
};
constexpr Rule kCan[] = {
    {BIT_SAMPLE_POINT, 80, 0, 100, false},
    {SYNC_JUMP_WIDTH, 15, 0, 100, false},
};
// BS_TX and STMIN_TX start at 0xFFFF, outside their 0 to 0xFF range; also_ffff lets a caller set
// that default again, while 0x100 is still refused.
constexpr Rule kIso15765[] = {
    {ISO15765_BS, 0, 0, 0xFF, false},     {ISO15765_STMIN, 0, 0, 0xFF, false}, {BS_TX, 0xFFFF, 0, 0xFF, true},
    {STMIN_TX, 0xFFFF, 0, 0xFF, true},   {ISO15765_WFT_MAX, 0, 0, 0xFF, false},
};
// K-line timings in their J2534 units (P in 0.5 ms, W and T in 1 ms).
constexpr Rule kKLine[] = {
    {P1_MAX, 40, 1, 0xFFFF, false}, {P3_MIN, 110, 0, 0xFFFF, false}, {P4_MIN, 10, 0, 0xFFFF, false},
    {W0, 300, 0, 0xFFFF, false},    {W1, 300, 0, 0xFFFF, false},     {W2, 20, 0, 0xFFFF, false},
    {W3, 20, 0, 0xFFFF, false},     {W4, 50, 0, 0xFFFF, false},      {W5, 300, 0, 0xFFFF, false},
    {TIDLE, 300, 0, 0xFFFF, false}, {TINIL, 25, 0, 0xFFFF, false},   {TWUP, 50, 0, 0xFFFF, false},
    {PARITY, 0, 0, 2, false},       {DATA_BITS, 0, 0, 1, false},     {FIVE_BAUD_MOD, 0, 0, 3, false},
};

constexpr uint32_t kCanRates[] = {125000, 250000, 500000, 1000000};
constexpr uint32_t kKLineRates[] = {4800,  9600,  9615,  9800,  10000, 10400, 10870,
                                    11905, 12500, 13158, 13889, 14706, 15625, 19200};

// The order of the insertions is the order List() shows. ISO15765 gets the common, CAN and ISO-TP
// rules, 2 + 2 + 5 = 9 pairs; a protocol of neither family gets the two common ones.
std::vector<Rule> RulesOf(uint32_t protocol) {
  std::vector<Rule> rules(std::begin(kCommon), std::end(kCommon));
  if (protocol == CAN || protocol == ISO15765) rules.insert(rules.end(), std::begin(kCan), std::end(kCan));
  if (protocol == ISO15765) rules.insert(rules.end(), std::begin(kIso15765), std::end(kIso15765));
  if (protocol == ISO9141 || protocol == ISO14230) rules.insert(rules.end(), std::begin(kKLine), std::end(kKLine));
  return rules;
}

}  // namespace

// A rate must match an entry exactly: on ISO9141 10400 passes and 10401 does not.
bool ValidDataRate(uint32_t protocol, uint32_t rate) {
  if (protocol == CAN || protocol == ISO15765) return std::ranges::find(kCanRates, rate) != std::end(kCanRates);
  if (protocol == ISO9141 || protocol == ISO14230) return std::ranges::find(kKLineRates, rate) != std::end(kKLineRates);
  return false;
}

ChannelConfig::ChannelConfig(uint32_t protocol, uint32_t data_rate) : protocol_(protocol) {
  for (const Rule& rule : RulesOf(protocol)) {
    values_.emplace_back(rule.parameter, rule.parameter == DATA_RATE ? data_rate : rule.default_value);
  }
}

// Gives 0 for a parameter that is not listed, which looks the same as a stored 0.
uint32_t ChannelConfig::Get(uint32_t parameter) const {
  const auto found = std::ranges::find(values_, parameter, &ConfigPairs::value_type::first);
  return found == values_.end() ? 0 : found->second;
}

uint32_t ChannelConfig::Set(const ConfigPairs& pairs, std::string& why) {
  const std::vector<Rule> rules = RulesOf(protocol_);
  // The first pass only checks, so a bad pair anywhere in the list returns before a value has
  // changed.
  for (const auto& [parameter, value] : pairs) {
    const auto rule = std::ranges::find(rules, parameter, &Rule::parameter);
    if (rule == rules.end()) {
      why = "Parameter " + std::to_string(parameter) + " is not supported on this channel";
      return ERR_NOT_SUPPORTED;
    }
    const bool valid = parameter == DATA_RATE ? ValidDataRate(protocol_, value)
                                              : (value >= rule->min && value <= rule->max) ||
                                                    (rule->also_ffff && value == 0xFFFF);
    if (!valid) {
      why = "Value " + std::to_string(value) + " is invalid for parameter " + std::to_string(parameter);
      return ERR_INVALID_IOCTL_VALUE;
    }
  }
  // The lookup needs no end check because the first pass found a rule for each parameter. If a
  // parameter comes twice, the later value stays.
  for (const auto& [parameter, value] : pairs) {
    std::ranges::find(values_, parameter, &ConfigPairs::value_type::first)->second = value;
  }
  return STATUS_NOERROR;
}

}  // namespace tarvik::vcisim
