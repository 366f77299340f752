// UDS services of the simulated ECU (see uds_services.h).
#include "tools/vci_sim/uds_services.h"

#include <algorithm>

namespace tarvik::vcisim {
namespace {

// Added to the service byte to form a positive answer: 0x10 is answered with 0x50.
constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kSessionControl = 0x10;
constexpr uint8_t kEcuReset = 0x11;
constexpr uint8_t kClearInformation = 0x14;
constexpr uint8_t kReadDtcInformation = 0x19;
constexpr uint8_t kReadDataById = 0x22;
constexpr uint8_t kReadMemory = 0x23;
constexpr uint8_t kSecurityAccess = 0x27;
constexpr uint8_t kRequestDownload = 0x34;
constexpr uint8_t kTransferData = 0x36;
constexpr uint8_t kTransferExit = 0x37;
constexpr uint8_t kTesterPresent = 0x3E;
// The top bit of the sub-function byte. Handlers mask it off before they compare the sub-function,
// and Positive looks at it again.
constexpr uint8_t kSuppressPositive = 0x80;

constexpr uint8_t kDefaultSession = 1;
constexpr uint8_t kProgrammingSession = 2;
constexpr uint8_t kExtendedSession = 3;
// S3: a non-default session ends after this long without a request.
constexpr uint64_t kSessionTimeoutUs = 5000000;
constexpr uint64_t kLockoutUs = 10000000;
constexpr unsigned kMaxWrongKeys = 3;
// DTC status bits: test failed, confirmed; pending.
constexpr uint8_t kStatusConfirmed = 0x09;
constexpr uint8_t kStatusPending = 0x04;
// The union of the two status values above (0x09 | 0x04), so a change to either must be carried
// over here.
constexpr uint8_t kStatusAvailability = 0x0D;
constexpr uint8_t kDtcFormatIso14229 = 0x01;

// Does not check bounds: the caller must have verified that `at + n` lies within the bytes. More
// than 4 bytes would push the first ones out of the result.
uint32_t Big(const Bytes& bytes, size_t at, size_t n) {
  uint32_t value = 0;
  for (size_t i = 0; i < n; ++i) value = value << 8 | bytes[at + i];
  return value;
}

void PutBig(Bytes& out, uint32_t value, size_t n) {
  for (size_t i = n; i > 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

std::vector<Bytes> One(Bytes answer) { return {std::move(answer)}; }
std::vector<Bytes> Refuse(uint8_t service, uint8_t code) { return One(Negative(service, code)); }

// Positive answers of services with a sub-function, unless suppressed.
std::vector<Bytes> Positive(const Bytes& request, Bytes answer) {
  // Reads the second byte, so callers must have checked the length first. Refusals do not pass
  // through here and are sent even when the tester asked for silence.
  if (request[1] & kSuppressPositive) return {};
  return One(std::move(answer));
}

// Drops what a session had earned: the unlock, an open seed and a running download. The wrong-key
// count, the lockout time and the flash contents stay, so changing the session or resetting the
// ECU does not shorten a lockout.
void EnterDefaultSession(UdsState& state) {
  state.session = kDefaultSession;
  state.unlocked = false;
  state.seed.reset();
  state.download.reset();
}

// Creates the memory on first use, filled with 0xFF like erased flash. If the configured size
// changes, the whole contents are replaced, so handlers should reach the memory through this
// function.
Bytes& Flash(const EcuSettings& ecu, UdsState& state) {
  if (state.flash.size() != ecu.flash_size) state.flash.assign(ecu.flash_size, 0xFF);
  return state.flash;
}

std::vector<Bytes> SessionControl(const Bytes& request, UdsState& state) {
  if (request.size() != 2) return Refuse(kSessionControl, kIncorrectLength);
  const uint8_t session = request[1] & ~kSuppressPositive;
  if (session < kDefaultSession || session > kExtendedSession) {
    return Refuse(kSessionControl, kSubFunctionNotSupported);
  }
  // Asking again for the current non-default session keeps the unlock and the download. Moving to
  // another session, or asking for the default one, loses both. The session is assigned afterwards
  // because the helper sets it to the default.
  if (session == kDefaultSession || session != state.session) EnterDefaultSession(state);
  state.session = session;
  // P2 50 ms, P2* 5000 ms (in 10 ms units).
  return Positive(request, {kSessionControl + kPositive, session, 0x00, 0x32, 0x01, 0xF4});
}

std::vector<Bytes> EcuReset(const Bytes& request, UdsState& state) {
  if (request.size() != 2) return Refuse(kEcuReset, kIncorrectLength);
  const uint8_t type = request[1] & ~kSuppressPositive;
  if (type != 0x01 && type != 0x03) return Refuse(kEcuReset, kSubFunctionNotSupported);  // hard, soft
  // A running download blocks a reset until TransferExit ends it or the session is changed or
  // times out.
  if (state.download) return Refuse(kEcuReset, kConditionsNotCorrect);
  EnterDefaultSession(state);
  return Positive(request, {kEcuReset + kPositive, type});
}

std::vector<Bytes> ClearInformation(EcuSettings& ecu, const Bytes& request) {
  if (request.size() != 4) return Refuse(kClearInformation, kIncorrectLength);
  const uint32_t group = Big(request, 1, 3);
  // Clearing everything empties the stored and pending lists but leaves the permanent codes, which
  // ReadDtcInformation goes on reporting.
  if (group == 0xFFFFFF) {
    ecu.trouble_codes.clear();
    ecu.pending_codes.clear();
  } else {
    // One code, given as its two OBD bytes and a zero failure type.
    const auto code = static_cast<uint16_t>(group >> 8);
    auto& codes = ecu.trouble_codes;
    // For group 0x012300 the code searched for is 0x0123. Only stored codes are searched, so one
    // that is merely pending or permanent is refused as out of range.
    const auto found = std::find(codes.begin(), codes.end(), code);
    if ((group & 0xFF) != 0 || found == codes.end()) return Refuse(kClearInformation, kRequestOutOfRange);
    codes.erase(found);
  }
  return One({kClearInformation + kPositive});
}

// Every code the ECU knows with its status byte.
std::vector<std::pair<uint16_t, uint8_t>> CodesWithStatus(const EcuSettings& ecu) {
  std::vector<std::pair<uint16_t, uint8_t>> codes;
  // Merges a code found in several lists into one entry: stored and pending together give 0x09 |
  // 0x04 = 0x0D. Codes keep the order in which they were first seen.
  const auto add = [&codes](uint16_t code, uint8_t status) {
    for (auto& [known, bits] : codes) {
      if (known == code) {
        bits |= status;
        return;
      }
    }
    codes.emplace_back(code, status);
  };
  for (const uint16_t code : ecu.trouble_codes) add(code, kStatusConfirmed);
  for (const uint16_t code : ecu.permanent_codes) add(code, kStatusConfirmed);
  for (const uint16_t code : ecu.pending_codes) add(code, kStatusPending);
  return codes;
}

std::vector<Bytes> ReadDtcInformation(const EcuSettings& ecu, const Bytes& request) {
  if (request.size() < 2) return Refuse(kReadDtcInformation, kIncorrectLength);
  const uint8_t report = request[1] & ~kSuppressPositive;
  const bool by_mask = report == 0x01 || report == 0x02;
  if (!by_mask && report != 0x0A) return Refuse(kReadDtcInformation, kSubFunctionNotSupported);
  // Reports 0x01 and 0x02 carry a status mask after the sub-function, while 0x0A has none.
  if (request.size() != (by_mask ? 3u : 2u)) return Refuse(kReadDtcInformation, kIncorrectLength);
  const uint8_t mask = by_mask ? request[2] : 0xFF;
  size_t count = 0;
  Bytes records;
  for (const auto& [code, status] : CodesWithStatus(ecu)) {
    // A code passes if it shares any bit with the mask. Mask 0x04 keeps 0x04 and 0x0D but drops
    // 0x09. Report 0x0A lists every code whatever its status.
    if (report != 0x0A && (status & mask) == 0) continue;
    ++count;
    PutBig(records, code, 2);
    // Each record is four bytes, with a zero failure type after the code: 0x0123 with status 0x09
    // becomes 01 23 00 09.
    records.insert(records.end(), {0x00, status});
  }
  Bytes answer{kReadDtcInformation + kPositive, report, kStatusAvailability};
  if (report == 0x01) {
    answer.push_back(kDtcFormatIso14229);
    PutBig(answer, static_cast<uint32_t>(count), 2);
  } else {
    answer.insert(answer.end(), records.begin(), records.end());
  }
  return Positive(request, std::move(answer));
}

std::vector<Bytes> ReadDataById(const EcuSettings& ecu, const UdsState& state, const Bytes& request) {
  // One service byte and two bytes per identifier always make an odd length of at least 3.
  if (request.size() < 3 || request.size() % 2 == 0) return Refuse(kReadDataById, kIncorrectLength);
  Bytes answer{kReadDataById + kPositive};
  bool any = false;
  for (size_t at = 1; at + 1 < request.size(); at += 2) {
    const auto did = static_cast<uint16_t>(Big(request, at, 2));
    Bytes data;
    // The session comes from live state and the VIN from its own setting, both ahead of the
    // configured table. A table entry for 0xF190 is therefore used only while the VIN is empty.
    if (did == 0xF186) {
      data = {state.session};
    } else if (did == 0xF190 && !ecu.vin.empty()) {
      data.assign(ecu.vin.begin(), ecu.vin.end());
    } else if (const auto found = ecu.dids.find(did); found != ecu.dids.end()) {
      data = found->second;
    } else {
      // An unknown identifier is left out without an error as long as another one in the request
      // is known.
      continue;
    }
    any = true;
    PutBig(answer, did, 2);
    answer.insert(answer.end(), data.begin(), data.end());
  }
  if (!any) return Refuse(kReadDataById, kRequestOutOfRange);
  return One(std::move(answer));
}

// Address and size of a memory request: the format byte's low nibble is
// the address length, its high nibble the size length (1 to 4 bytes each).
bool MemoryRange(const Bytes& request, size_t format_at, uint32_t& address, uint32_t& size) {
  if (request.size() <= format_at) return false;
  const size_t address_bytes = request[format_at] & 0x0F;
  const size_t size_bytes = request[format_at] >> 4;
  if (address_bytes < 1 || address_bytes > 4 || size_bytes < 1 || size_bytes > 4) return false;
  // The length must match exactly. Format 0x24 means 4 address bytes and 2 size bytes, so a
  // ReadMemory request with it has 8 bytes. On failure the outputs are left untouched.
  if (request.size() != format_at + 1 + address_bytes + size_bytes) return false;
  address = Big(request, format_at + 1, address_bytes);
  size = Big(request, format_at + 1 + address_bytes, size_bytes);
  return true;
}

bool InFlash(const EcuSettings& ecu, uint32_t address, uint32_t size) {
  // Subtracts instead of adding, because address + size could wrap in 32 bits. With 0x1000 bytes
  // of flash, address 0xFF0 allows a size of 0x10 but not 0x11.
  return size > 0 && address < ecu.flash_size && size <= ecu.flash_size - address;
}

std::vector<Bytes> ReadMemory(const EcuSettings& ecu, UdsState& state, const Bytes& request) {
  uint32_t address = 0;
  uint32_t size = 0;
  if (!MemoryRange(request, 1, address, size)) return Refuse(kReadMemory, kIncorrectLength);
  // The range is checked before the lock, so a bad address is refused as out of range even while
  // the ECU is locked.
  if (!InFlash(ecu, address, size) || size > kMaxMemoryRead) return Refuse(kReadMemory, kRequestOutOfRange);
  if (!state.unlocked) return Refuse(kReadMemory, kSecurityAccessDenied);
  const Bytes& flash = Flash(ecu, state);
  Bytes answer{kReadMemory + kPositive};
  answer.insert(answer.end(), flash.begin() + address, flash.begin() + address + size);
  return One(std::move(answer));
}

// Unlocking takes two requests: 0x01 fetches a seed, and 0x02 returns it XORed with
// kSecurityKeyMask. Both need a non-default session, and since entering the default session clears
// the seed, a key must come in the session that asked for it.
std::vector<Bytes> SecurityAccess(const Bytes& request, UdsState& state, uint64_t micros) {
  if (request.size() < 2) return Refuse(kSecurityAccess, kIncorrectLength);
  const uint8_t level = request[1] & ~kSuppressPositive;
  if (level != 0x01 && level != 0x02) return Refuse(kSecurityAccess, kSubFunctionNotSupported);
  if (state.session == kDefaultSession) return Refuse(kSecurityAccess, kNotSupportedInSession);
  if (level == 0x01) {
    if (request.size() != 2) return Refuse(kSecurityAccess, kIncorrectLength);
    // Only seed requests are checked against the lockout. That is enough, because the seed was
    // used up by the wrong key and without a new one a key gets a sequence error.
    if (micros < state.locked_until_us) return Refuse(kSecurityAccess, kTimeDelayNotExpired);
    // Unlocked already: the seed is zero.
    uint32_t seed = 0;
    if (!state.unlocked) {
      // The counter makes successive seeds differ, and the sum wraps at 32 bits. The first seed is
      // 0x1234ABCD + 0x9E3779B9 = 0xB06C2586.
      seed = 0x1234ABCD + ++state.seeds_given * 0x9E3779B9u;
      // Zero tells the tester that the ECU is already unlocked, so a real seed must not have that
      // value.
      if (seed == 0) seed = 1;
      state.seed = seed;
    }
    Bytes answer{kSecurityAccess + kPositive, level};
    PutBig(answer, seed, 4);
    return Positive(request, std::move(answer));
  }
  if (request.size() != 6) return Refuse(kSecurityAccess, kIncorrectLength);
  if (!state.seed) return Refuse(kSecurityAccess, kRequestSequenceError);
  const uint32_t expected = *state.seed ^ kSecurityKeyMask;
  // A seed serves for one attempt. It is cleared before the key is compared, so after a wrong key
  // the tester must ask for a new one.
  state.seed.reset();
  if (Big(request, 2, 4) != expected) {
    // The first two wrong keys are only refused. The third starts the lockout and sets the count
    // back, which gives three new attempts once the time is over.
    if (++state.wrong_keys < kMaxWrongKeys) return Refuse(kSecurityAccess, kInvalidKey);
    state.wrong_keys = 0;
    state.locked_until_us = micros + kLockoutUs;
    return Refuse(kSecurityAccess, kExceededAttempts);
  }
  state.wrong_keys = 0;
  state.unlocked = true;
  return Positive(request, {kSecurityAccess + kPositive, level});
}

// Needs no state of its own: UdsAnswer has already restarted the session timer by the time this
// runs.
std::vector<Bytes> TesterPresent(const Bytes& request) {
  if (request.size() != 2) return Refuse(kTesterPresent, kIncorrectLength);
  if ((request[1] & ~kSuppressPositive) != 0) return Refuse(kTesterPresent, kSubFunctionNotSupported);
  return Positive(request, {kTesterPresent + kPositive, 0x00});
}

std::vector<Bytes> RequestDownload(const EcuSettings& ecu, UdsState& state, const Bytes& request) {
  uint32_t address = 0;
  uint32_t size = 0;
  // Byte 1 is the data format, so the address format stands at byte 2, one place later than in
  // ReadMemory.
  if (request.size() < 3 || !MemoryRange(request, 2, address, size)) return Refuse(kRequestDownload, kIncorrectLength);
  if (state.session != kProgrammingSession) return Refuse(kRequestDownload, kNotSupportedInSession);
  if (!state.unlocked) return Refuse(kRequestDownload, kSecurityAccessDenied);
  if (state.download) return Refuse(kRequestDownload, kConditionsNotCorrect);
  if (request[1] != 0x00 || !InFlash(ecu, address, size)) return Refuse(kRequestDownload, kRequestOutOfRange);
  // Erasing the range takes a while: "response pending" comes first.
  Bytes& flash = Flash(ecu, state);
  // Erases only the requested range. The rest of the flash keeps what earlier downloads wrote.
  std::fill(flash.begin() + address, flash.begin() + address + size, 0xFF);
  // Nothing has been written yet, and the first block must carry counter 1.
  state.download = UdsState::Download{address, size, 0, 1};
  // The high nibble of 0x20 says that the largest block length follows in two bytes.
  Bytes answer{kRequestDownload + kPositive, 0x20};
  PutBig(answer, kMaxTransferBlock, 2);
  return {Negative(kRequestDownload, kResponsePending), answer};
}

std::vector<Bytes> TransferData(const EcuSettings& ecu, UdsState& state, const Bytes& request) {
  // The limit counts the service and counter bytes too, so a block carries at most
  // kMaxTransferBlock - 2 data bytes.
  if (request.size() < 2 || request.size() > kMaxTransferBlock) return Refuse(kTransferData, kIncorrectLength);
  if (!state.download) return Refuse(kTransferData, kRequestSequenceError);
  UdsState::Download& download = *state.download;
  const uint8_t counter = request[1];
  // A repeated block (the tester missed the answer) is answered again.
  if (counter == static_cast<uint8_t>(download.counter - 1) && download.done > 0) {
    return One({kTransferData + kPositive, counter});
  }
  if (counter != download.counter) return Refuse(kTransferData, kWrongSequenceCounter);
  const size_t n = request.size() - 2;
  // Compares with what is still missing. With 10 of 100 bytes left, a block of 11 is refused and
  // the download stays open at the same place. Once the range is full, every further new block is
  // refused.
  if (n == 0 || n > download.size - download.done) return Refuse(kTransferData, kTransferSuspended);
  Bytes& flash = Flash(ecu, state);
  std::copy(request.begin() + 2, request.end(), flash.begin() + download.address + download.done);
  download.done += static_cast<uint32_t>(n);
  ++download.counter;
  return One({kTransferData + kPositive, counter});
}

std::vector<Bytes> TransferExit(const Bytes& request, UdsState& state) {
  if (request.size() != 1) return Refuse(kTransferExit, kIncorrectLength);
  // Every announced byte must have arrived. An early exit is refused without closing the download,
  // so the tester can send the remaining blocks and try again.
  if (!state.download || state.download->done != state.download->size) {
    return Refuse(kTransferExit, kRequestSequenceError);
  }
  state.download.reset();
  return One({kTransferExit + kPositive});
}

}  // namespace

Bytes Negative(uint8_t service, uint8_t code) { return {0x7F, service, code}; }

// Lists the same services as the switch in UdsAnswer. A new service has to be added in both
// places.
bool IsUdsService(uint8_t service) {
  switch (service) {
    case kSessionControl:
    case kEcuReset:
    case kClearInformation:
    case kReadDtcInformation:
    case kReadDataById:
    case kReadMemory:
    case kSecurityAccess:
    case kRequestDownload:
    case kTransferData:
    case kTransferExit:
    case kTesterPresent:
      return true;
    default:
      return false;
  }
}

// An empty request returns before the timer is touched. Any other request restarts it, even one
// that is then refused. `micros` must not run backwards, since the unsigned difference would wrap
// and end the session.
std::vector<Bytes> UdsAnswer(EcuSettings& ecu, UdsState& state, const Bytes& request, uint64_t micros) {
  if (request.empty()) return {};
  // Checked before the request time is updated and before the dispatch, so a late request already
  // runs in the default session, locked and without its download. A gap of exactly 5,000,000 µs
  // still keeps the session.
  if (state.session != kDefaultSession && micros - state.last_request_us > kSessionTimeoutUs) {
    EnterDefaultSession(state);
  }
  state.last_request_us = micros;
  switch (request[0]) {
    case kSessionControl:
      return SessionControl(request, state);
    case kEcuReset:
      return EcuReset(request, state);
    case kClearInformation:
      return ClearInformation(ecu, request);
    case kReadDtcInformation:
      return ReadDtcInformation(ecu, request);
    case kReadDataById:
      return ReadDataById(ecu, state, request);
    case kReadMemory:
      return ReadMemory(ecu, state, request);
    case kSecurityAccess:
      return SecurityAccess(request, state, micros);
    case kRequestDownload:
      return RequestDownload(ecu, state, request);
    case kTransferData:
      return TransferData(ecu, state, request);
    case kTransferExit:
      return TransferExit(request, state);
    case kTesterPresent:
      return TesterPresent(request);
    default:
      return Refuse(request[0], kServiceNotSupported);
  }
}

}  // namespace tarvik::vcisim
