// The configuration parameters of one J2534 channel, with the defaults and
// value ranges J2534-1 v04.04 gives them for its protocol, in the order the
// VCI lists them for GET_CONFIG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::vcisim {

using ConfigPairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Whether `rate` is a data rate the simulated VCI runs `protocol` at.
bool ValidDataRate(uint32_t protocol, uint32_t rate);

class ChannelConfig {
 public:
  ChannelConfig(uint32_t protocol, uint32_t data_rate);

  const ConfigPairs& List() const { return values_; }
  // The parameter's value; the caller only asks for parameters of its protocol.
  uint32_t Get(uint32_t parameter) const;

  // Sets every pair or, when one names a parameter the protocol lacks
  // (ERR_NOT_SUPPORTED) or holds a value out of range
  // (ERR_INVALID_IOCTL_VALUE), none; `why` then says which.
  uint32_t Set(const ConfigPairs& pairs, std::string& why);

 private:
  uint32_t protocol_;
  ConfigPairs values_;
};

}  // namespace tarvik::vcisim
