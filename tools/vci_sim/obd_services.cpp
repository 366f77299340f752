// OBD-II services of the simulated ECU (see obd_services.h).
#include "tools/vci_sim/obd_services.h"

#include <algorithm>
#include <functional>

namespace tarvik::vcisim {
namespace {

constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kCurrentData = 0x01;
constexpr uint8_t kFreezeFrame = 0x02;
constexpr uint8_t kStoredCodes = 0x03;
constexpr uint8_t kClearCodes = 0x04;
constexpr uint8_t kPendingCodes = 0x07;
constexpr uint8_t kVehicleInformation = 0x09;
constexpr uint8_t kPermanentCodes = 0x0A;
// The moment the freeze frame was taken, in seconds of the live values.
constexpr double kFreezeSeconds = 7;

// 0 → 1 → 0 over `period` seconds.
double Triangle(double seconds, double period) {
  const double phase = seconds / period - static_cast<long long>(seconds / period);
  return phase < 0.5 ? 2 * phase : 2 * (1 - phase);
}

uint8_t Byte(double value) { return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0)); }
Bytes Word(double value) {
  const auto word = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
  return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

struct LivePid {
  uint8_t pid;
  std::function<Bytes(const EcuSettings&, double seconds)> value;
};

// Mode 01 PIDs with their encodings (J1979 annex B); the engine idles and
// revs on a 20 s cycle and the car drives on a 60 s one.
const std::vector<LivePid>& LivePids() {
  static const std::vector<LivePid> pids = {
      {0x01, [](const EcuSettings& ecu, double) {  // monitor status: MIL and number of stored codes
         const size_t count = std::min<size_t>(ecu.trouble_codes.size(), 0x7F);
         return Bytes{static_cast<uint8_t>((count ? 0x80 : 0) | count), 0x07, 0x00, 0x00};
       }},
      {0x04, [](const EcuSettings&, double s) { return Bytes{Byte((20 + 60 * Triangle(s, 20)) * 255 / 100)}; }},
      {0x05, [](const EcuSettings&, double s) { return Bytes{Byte(std::min(20 + s / 2, 90.0) + 40)}; }},
      {0x0B, [](const EcuSettings&, double s) { return Bytes{Byte(30 + 70 * Triangle(s, 20))}; }},
      {0x0C, [](const EcuSettings&, double s) { return Word((800 + 2200 * Triangle(s, 20)) * 4); }},
      {0x0D, [](const EcuSettings&, double s) { return Bytes{Byte(120 * Triangle(s, 60))}; }},
      {0x0F, [](const EcuSettings&, double s) { return Bytes{Byte(std::min(15 + s / 20, 35.0) + 40)}; }},
      {0x10, [](const EcuSettings&, double s) { return Word((2 + 38 * Triangle(s, 20)) * 100); }},
      {0x11, [](const EcuSettings&, double s) { return Bytes{Byte((15 + 45 * Triangle(s, 20)) * 255 / 100)}; }},
      {0x1C, [](const EcuSettings&, double) { return Bytes{0x06}; }},  // EOBD
      {0x1F, [](const EcuSettings&, double s) { return Word(s); }},     // seconds since the engine started
      {0x21, [](const EcuSettings& ecu, double) { return Word(ecu.trouble_codes.empty() ? 0 : 42); }},
      {0x2F, [](const EcuSettings&, double s) { return Bytes{Byte(std::max(62 - s / 600, 5.0) * 255 / 100)}; }},
      {0x31, [](const EcuSettings&, double s) { return Word(1234 + s / 60); }},  // km since codes cleared
      {0x33, [](const EcuSettings&, double) { return Bytes{101}; }},             // barometric pressure, kPa
      {0x42, [](const EcuSettings&, double s) { return Word(14200 - 300 * Triangle(s, 20)); }},  // mV
      {0x46, [](const EcuSettings&, double) { return Bytes{18 + 40}; }},  // ambient air, °C
      {0x51, [](const EcuSettings&, double) { return Bytes{0x01}; }},     // fuel type: gasoline
  };
  return pids;
}

bool Serves(const EcuSettings& ecu, uint8_t pid) {
  return ecu.pids.empty() || std::find(ecu.pids.begin(), ecu.pids.end(), pid) != ecu.pids.end();
}

const LivePid* FindPid(const EcuSettings& ecu, uint8_t pid) {
  for (const LivePid& live : LivePids()) {
    if (live.pid == pid && Serves(ecu, pid)) return &live;
  }
  return nullptr;
}

// The four-byte bitmap of PIDs base+1 … base+0x20 among `pids` (the last
// bit: a later range holds some). Empty when `base` itself is not reached.
Bytes Bitmap(const std::vector<uint8_t>& pids, uint8_t base) {
  if (base != 0 && std::none_of(pids.begin(), pids.end(), [base](uint8_t p) { return p > base; })) return {};
  uint32_t bits = 0;
  for (const uint8_t pid : pids) {
    if (pid > base && pid <= base + 0x20) bits |= 1u << (0x20 - (pid - base));
  }
  if (std::any_of(pids.begin(), pids.end(), [base](uint8_t p) { return p > base + 0x20; })) bits |= 1u;
  return {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits)};
}

bool IsRangePid(uint8_t pid) { return pid % 0x20 == 0; }

std::vector<uint8_t> LivePidsOf(const EcuSettings& ecu) {
  std::vector<uint8_t> pids;
  for (const LivePid& live : LivePids()) {
    if (Serves(ecu, live.pid)) pids.push_back(live.pid);
  }
  return pids;
}

// The PID's data for mode 01 (now) or mode 02 (the freeze frame); empty
// when it has none.
Bytes PidData(const EcuSettings& ecu, uint8_t pid, double seconds, const std::vector<uint8_t>& served) {
  if (IsRangePid(pid)) return Bitmap(served, pid);
  const LivePid* live = FindPid(ecu, pid);
  return live ? live->value(ecu, seconds) : Bytes{};
}

std::vector<Bytes> CurrentData(const EcuSettings& ecu, const Bytes& request, ObdLayout layout, double seconds) {
  // On the K-line a request asks for one PID; on CAN for up to six.
  const size_t last = std::min(request.size(), size_t{layout == ObdLayout::kCan ? 7u : 2u});
  const std::vector<uint8_t> served = LivePidsOf(ecu);
  Bytes answer{kCurrentData + kPositive};
  for (size_t i = 1; i < last; ++i) {
    const Bytes data = PidData(ecu, request[i], seconds, served);
    if (data.empty()) continue;
    answer.push_back(request[i]);
    answer.insert(answer.end(), data.begin(), data.end());
  }
  if (answer.size() == 1) return {};
  return {answer};
}

std::vector<Bytes> FreezeFrame(const EcuSettings& ecu, const Bytes& request, ObdLayout layout) {
  // PID and frame number pairs: up to three on CAN, one on the K-line.
  // Only frame 0 exists, and only while a stored code caused it.
  if (ecu.trouble_codes.empty()) return {};
  std::vector<uint8_t> served{0x02};
  for (const uint8_t pid : LivePidsOf(ecu)) {
    if (pid != 0x01 && pid != 0x1C && pid != 0x51) served.push_back(pid);
  }
  const size_t pairs = std::min((request.size() - 1) / 2, size_t{layout == ObdLayout::kCan ? 3u : 1u});
  Bytes answer{kFreezeFrame + kPositive};
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t pid = request[1 + 2 * i];
    const uint8_t frame = request[2 + 2 * i];
    if (frame != 0) continue;
    Bytes data;
    if (pid == 0x02) {
      data = {static_cast<uint8_t>(ecu.trouble_codes[0] >> 8), static_cast<uint8_t>(ecu.trouble_codes[0])};
    } else if (IsRangePid(pid) || std::find(served.begin(), served.end(), pid) != served.end()) {
      data = PidData(ecu, pid, kFreezeSeconds, served);
    }
    if (data.empty()) continue;
    answer.insert(answer.end(), {pid, frame});
    answer.insert(answer.end(), data.begin(), data.end());
  }
  if (answer.size() == 1) return {};
  return {answer};
}

std::vector<Bytes> Codes(uint8_t service, const std::vector<uint16_t>& codes, ObdLayout layout) {
  const auto positive = static_cast<uint8_t>(service + kPositive);
  if (layout == ObdLayout::kCan) {
    const size_t count = std::min<size_t>(codes.size(), 0xFF);
    Bytes answer{positive, static_cast<uint8_t>(count)};
    for (size_t i = 0; i < count; ++i) {
      answer.push_back(static_cast<uint8_t>(codes[i] >> 8));
      answer.push_back(static_cast<uint8_t>(codes[i]));
    }
    return {answer};
  }
  // K-line: three codes to a message, the last filled with zero codes.
  std::vector<Bytes> answers;
  size_t i = 0;
  do {
    Bytes answer{positive};
    for (size_t slot = 0; slot < 3; ++slot, ++i) {
      const uint16_t code = i < codes.size() ? codes[i] : 0;
      answer.push_back(static_cast<uint8_t>(code >> 8));
      answer.push_back(static_cast<uint8_t>(code));
    }
    answers.push_back(answer);
  } while (i < codes.size());
  return answers;
}

// An item of mode 09: its data items, each of the same size.
struct InfoItems {
  std::vector<Bytes> items;
  size_t item_size = 0;
};

InfoItems Items(const EcuSettings& ecu, uint8_t pid) {
  InfoItems info;
  switch (pid) {
    case 0x02:
      if (!ecu.vin.empty()) info.items.emplace_back(ecu.vin.begin(), ecu.vin.end());
      info.item_size = 17;
      break;
    case 0x04:
      for (const std::string& id : ecu.calibration_ids) info.items.emplace_back(id.begin(), id.end());
      info.item_size = 16;
      break;
    case 0x06:
      for (const uint32_t cvn : ecu.cvns) {
        info.items.push_back({static_cast<uint8_t>(cvn >> 24), static_cast<uint8_t>(cvn >> 16),
                              static_cast<uint8_t>(cvn >> 8), static_cast<uint8_t>(cvn)});
      }
      info.item_size = 4;
      break;
    case 0x08:  // in-use performance tracking: counters of a spark-ignition engine with a VIN
      if (!ecu.vin.empty()) {
        for (uint16_t n = 0; n < 16; ++n) {
          const uint16_t counter = static_cast<uint16_t>(n < 2 ? 412 + n * 100 : 180 + n * 7);
          info.items.push_back({static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)});
        }
      }
      info.item_size = 2;
      break;
    case 0x0A:
      if (!ecu.ecu_name.empty()) info.items.emplace_back(ecu.ecu_name.begin(), ecu.ecu_name.end());
      info.item_size = 20;
      break;
    default:
      break;
  }
  for (Bytes& item : info.items) item.resize(info.item_size, 0);
  return info;
}

// The data of a mode 09 PID, its items back to back, cut into the K-line's
// four-byte pieces (the VIN led by three zero bytes).
std::vector<Bytes> KLinePieces(uint8_t pid, const InfoItems& info) {
  Bytes all;
  if (pid == 0x02) all.assign(3, 0);
  for (const Bytes& item : info.items) all.insert(all.end(), item.begin(), item.end());
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < all.size(); at += 4) {
    Bytes piece(all.begin() + static_cast<ptrdiff_t>(at), all.begin() + static_cast<ptrdiff_t>(std::min(at + 4, all.size())));
    piece.resize(4, 0);
    pieces.push_back(piece);
  }
  return pieces;
}

std::vector<Bytes> VehicleInformation(const EcuSettings& ecu, const Bytes& request, ObdLayout layout) {
  if (request.size() < 2) return {};
  const uint8_t pid = request[1];
  constexpr uint8_t kPositiveInfo = kVehicleInformation + kPositive;
  std::vector<uint8_t> served;
  for (uint8_t data_pid = 0x02; data_pid <= 0x0A; data_pid += 2) {
    if (Items(ecu, data_pid).items.empty()) continue;
    // The K-line also has the message-count PID before each data PID.
    if (layout == ObdLayout::kKLine) served.push_back(static_cast<uint8_t>(data_pid - 1));
    served.push_back(data_pid);
  }
  if (pid == 0x00) {
    Bytes answer{kPositiveInfo, pid};
    const Bytes bitmap = Bitmap(served, 0);
    answer.insert(answer.end(), bitmap.begin(), bitmap.end());
    return {answer};
  }
  if (std::find(served.begin(), served.end(), pid) == served.end()) return {};
  if (pid % 2 == 1) {  // K-line message count of the next PID
    const uint8_t data_pid = static_cast<uint8_t>(pid + 1);
    const size_t pieces = KLinePieces(data_pid, Items(ecu, data_pid)).size();
    return {{kPositiveInfo, pid, static_cast<uint8_t>(pieces)}};
  }
  const InfoItems info = Items(ecu, pid);
  if (layout == ObdLayout::kCan) {
    Bytes answer{kPositiveInfo, pid, static_cast<uint8_t>(info.items.size())};
    for (const Bytes& item : info.items) answer.insert(answer.end(), item.begin(), item.end());
    return {answer};
  }
  std::vector<Bytes> answers;
  uint8_t n = 0;
  for (const Bytes& piece : KLinePieces(pid, info)) {
    Bytes answer{kPositiveInfo, pid, ++n};
    answer.insert(answer.end(), piece.begin(), piece.end());
    answers.push_back(answer);
  }
  return answers;
}

}  // namespace

Bytes LiveValue(const EcuSettings& ecu, uint8_t pid, uint64_t micros) {
  const LivePid* live = IsRangePid(pid) ? nullptr : FindPid(ecu, pid);
  return live ? live->value(ecu, static_cast<double>(micros) / 1e6) : Bytes{};
}

bool IsObdService(uint8_t service) { return service >= kCurrentData && service <= kPermanentCodes; }

std::vector<Bytes> ObdAnswer(EcuSettings& ecu, const Bytes& request, ObdLayout layout, uint64_t micros) {
  if (request.empty()) return {};
  const double seconds = static_cast<double>(micros) / 1e6;
  switch (request[0]) {
    case kCurrentData:
      return CurrentData(ecu, request, layout, seconds);
    case kFreezeFrame:
      return FreezeFrame(ecu, request, layout);
    case kStoredCodes:
      return Codes(kStoredCodes, ecu.trouble_codes, layout);
    case kClearCodes:
      // Stored and pending codes and the freeze frame go; permanent ones
      // stay until the fault is seen fixed.
      ecu.trouble_codes.clear();
      ecu.pending_codes.clear();
      return {{kClearCodes + kPositive}};
    case kPendingCodes:
      return Codes(kPendingCodes, ecu.pending_codes, layout);
    case kPermanentCodes:
      return Codes(kPermanentCodes, ecu.permanent_codes, layout);
    case kVehicleInformation:
      return VehicleInformation(ecu, request, layout);
    default:
      return {};
  }
}

}  // namespace tarvik::vcisim
