// The UDS services (ISO 14229-1) of a simulated ECU on CAN: diagnostic
// session control 0x10, ECU reset 0x11, clear 0x14, read DTC information
// 0x19 (sub-functions 01, 02 and 0A), read data by identifier 0x22, read
// memory by address 0x23, security access 0x27, tester present 0x3E, and a
// download into the ECU's flash with 0x34, 0x36 and 0x37. Refusals are
// negative answers 7F <service> <code>; the download's request answers
// "response pending" (0x78) first, as an ECU that erases its flash does.
//
// Security access (level 1, sub-functions 01/02) works in the extended and
// programming sessions: the seed is four bytes and the key is the seed
// XOR 0x5A3C96E1. Three wrong keys lock it for ten seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/vci_sim/ecu_description.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim {

constexpr uint32_t kSecurityKeyMask = 0x5A3C96E1;

// Negative response codes.
enum Nrc : uint8_t {
  kGeneralReject = 0x10,
  kServiceNotSupported = 0x11,
  kSubFunctionNotSupported = 0x12,
  kIncorrectLength = 0x13,
  kConditionsNotCorrect = 0x22,
  kRequestSequenceError = 0x24,
  kRequestOutOfRange = 0x31,
  kSecurityAccessDenied = 0x33,
  kInvalidKey = 0x35,
  kExceededAttempts = 0x36,
  kTimeDelayNotExpired = 0x37,
  kTransferSuspended = 0x71,
  kWrongSequenceCounter = 0x73,
  kResponsePending = 0x78,
  kNotSupportedInSession = 0x7F,
};

// What a UDS server remembers between requests.
struct UdsState {
  uint8_t session = 1;  // 1 default, 2 programming, 3 extended
  uint64_t last_request_us = 0;
  bool unlocked = false;
  std::optional<uint32_t> seed;  // handed out, waiting for its key
  uint32_t seeds_given = 0;
  unsigned wrong_keys = 0;
  uint64_t locked_until_us = 0;
  struct Download {
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t done = 0;
    uint8_t counter = 1;  // the block sequence counter expected next
  };
  std::optional<Download> download;
  Bytes flash;  // sized on first use, erased state 0xFF
};

// The largest TransferData block (service byte and counter included) and
// the largest read by address.
constexpr uint16_t kMaxTransferBlock = 0x402;
constexpr uint32_t kMaxMemoryRead = 0xFF0;

bool IsUdsService(uint8_t service);

// The answers to `request` at `micros`; a single negative answer when it is
// refused, none when the positive answer is suppressed (sub-function bit 7).
std::vector<Bytes> UdsAnswer(EcuSettings& ecu, UdsState& state, const Bytes& request, uint64_t micros);

Bytes Negative(uint8_t service, uint8_t code);

}  // namespace tarvik::vcisim
