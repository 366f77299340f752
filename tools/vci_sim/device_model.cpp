// Device-level commands of the simulated VCI.

#include "tools/vci_sim/device_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvik::vcisim {
namespace {

// Polled statuses: a progress report, and a failed command.
constexpr uint8_t kPollProgress = 0x05;
constexpr uint8_t kPollFailed = 0xFF;
// Payload byte of the last poll step when number and header both match the held image.
constexpr uint8_t kCardHolds = 1;
// Answers a request of the wrong length. The handlers test the length before they lock or record
// anything, so such a request leaves the model unchanged.
constexpr uint8_t kStatusBadRequest = 0xFD;

// Takes at most the first five bytes, so Check can pass its whole request although the header
// follows the number.
std::string Digits(const std::vector<uint8_t>& data) {
  return std::string(data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), kImageNumberDigits)));
}

}  // namespace

// The position in the list gives a text its meaning, so the compact board keeps an empty string
// for its address, and Identify sends it as an empty line.
std::vector<std::string> PresetIdentity(BoardPreset preset) {
  const std::string firmware = "FW 3.18.0412";
  const std::string serial = "VC21-004711";
  const std::string date = "2026-03-14 09:26";
  switch (preset) {
    case BoardPreset::kPlain:
      return {firmware, serial, "PN4821-03-2", "00:11:22:33:44:55", "HW C", date};
    case BoardPreset::kBluetooth:
      return {firmware, serial, "PN4821-02-1", "00:11:22:33:44:55V101", "HW B", date};
    case BoardPreset::kBluetoothNoModuleVersion:
      return {firmware, serial, "PN4821-02-1", "0A:1B:2C:3D:4E:5F", "HW B", date};
    case BoardPreset::kCompact:
      return {firmware, serial, "PN4830-01-0X", "", "HW D", date};
    case BoardPreset::kUnknown:
      return {firmware, serial, "XYZ", "66:77:88:99:AA:BB", "HW ?", date};
  }
  return {};
}

DeviceModel::DeviceModel(BoardPreset preset) : identity_(PresetIdentity(preset)) {}

// The pointer is stored before the handlers go in, so a reset that arrives at once finds it. The
// lock ends before the SetHandler calls, which therefore run without mutex_.
void DeviceModel::Attach(Simulator& simulator) {
  {
    std::lock_guard lock(mutex_);
    simulator_ = &simulator;
  }
  simulator.SetHandler(kCmdIdentify, [this](const Request&) { return Identify(); });
  simulator.SetHandler(kCmdState, [this](const Request&) { return State(); });
  simulator.SetHandler(kCmdReset, [this](const Request&) { return Reset(); });
  simulator.SetHandler(kCmdSetMode, [this](const Request& request) { return SetMode(request); });
  simulator.SetHandler(kCmdImageCheck, [this](const Request& request) { return Check(request); });
  simulator.SetHandler(kCmdImageBlock, [this](const Request& request) { return Block(request); });
  simulator.SetHandler(kCmdImageCommit, [this](const Request& request) { return Commit(request); });
}

void DeviceModel::OnSessionStart(std::function<void()> start) {
  std::lock_guard lock(mutex_);
  session_start_ = std::move(start);
}

void DeviceModel::SetIdentity(std::vector<std::string> texts) {
  std::lock_guard lock(mutex_);
  identity_ = std::move(texts);
}

void DeviceModel::SetState(uint8_t state, std::string text) {
  std::lock_guard lock(mutex_);
  state_ = state;
  state_text_ = std::move(text);
}

void DeviceModel::SetResetSilenceMs(uint32_t ms) {
  std::lock_guard lock(mutex_);
  reset_silence_ms_ = ms;
}

void DeviceModel::SetMismatchStatus(uint8_t status) {
  std::lock_guard lock(mutex_);
  mismatch_status_ = status;
}

void DeviceModel::SetCheckFails(bool fails) {
  std::lock_guard lock(mutex_);
  check_fails_ = fails;
}

// Offsets add up over calls, and a refused one stays refused, since nothing here takes it out of
// the set.
void DeviceModel::RefuseBlockAt(uint32_t offset) {
  std::lock_guard lock(mutex_);
  refused_offsets_.insert(offset);
}

// An image shorter than 32 bytes leaves the rest of the header zero. Blocks already received are
// not touched.
void DeviceModel::HoldImage(const std::string& number, const std::vector<uint8_t>& image) {
  CardImage card{number, {}, image};
  std::copy_n(image.begin(), std::min(image.size(), kImageHeaderSize), card.header.begin());
  std::lock_guard lock(mutex_);
  held_ = std::move(card);
}

// This and the getters below return copies made under the lock, so a caller can look at them while
// commands are being served.
std::optional<CardImage> DeviceModel::HeldImage() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::vector<uint8_t> DeviceModel::Modes() const {
  std::lock_guard lock(mutex_);
  return modes_;
}

// Holds offsets in order of arrival, with repeats and refused blocks included.
std::vector<uint32_t> DeviceModel::BlockOffsets() const {
  std::lock_guard lock(mutex_);
  return block_offsets_;
}

std::vector<uint8_t> DeviceModel::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

unsigned DeviceModel::Resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

unsigned DeviceModel::Commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

// The callback is copied under the lock and run without it, because mutex_ is not recursive and a
// callback that used one of the setters would otherwise deadlock. It runs before the texts are
// read, so an identity it sets is already in this answer.
Reply DeviceModel::Identify() {
  std::function<void()> start;
  {
    std::lock_guard lock(mutex_);
    start = session_start_;
  }
  if (start) start();
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> data;
  for (size_t i = 0; i < identity_.size(); ++i) {
    if (i > 0) data.push_back('\n');
    data.insert(data.end(), identity_[i].begin(), identity_[i].end());
  }
  return Reply::Ok(std::move(data));
}

Reply DeviceModel::State() {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> data{state_};
  data.insert(data.end(), state_text_.begin(), state_text_.end());
  return Reply::Ok(std::move(data));
}

// Only the state, its text and the counter change; the held image, the blocks received so far and
// the recorded modes survive a reset.
Reply DeviceModel::Reset() {
  std::lock_guard lock(mutex_);
  ++resets_;
  state_ = 0;
  state_text_ = "READY";
  // The reset is answered; then the device restarts and hears nothing.
  if (simulator_ != nullptr && reset_silence_ms_ > 0) simulator_->SilenceFor(reset_silence_ms_);
  return Reply::Ok();
}

// The mode byte is recorded whatever its value, repeats included.
Reply DeviceModel::SetMode(const Request& request) {
  if (request.data.size() != 1) return Reply::Status(kStatusBadRequest);
  std::lock_guard lock(mutex_);
  modes_.push_back(request.data[0]);
  return Reply::Ok();
}

// The request is 37 bytes: the number in bytes 0 to 4, the header in 5 to 36. The exact length
// check also keeps the comparison below within the request. The verdict comes with the second
// poll, after one progress step.
Reply DeviceModel::Check(const Request& request) {
  if (request.data.size() != kImageNumberDigits + kImageHeaderSize) return Reply::Status(kStatusBadRequest);
  std::lock_guard lock(mutex_);
  if (check_fails_) return Reply::Pending({{kPollProgress, {}}, {kPollFailed, {}}});
  // Number and header decide alone; the image bytes after the header are not compared.
  const bool holds = held_ && held_->number == Digits(request.data) &&
                     std::equal(held_->header.begin(), held_->header.end(), request.data.begin() + kImageNumberDigits);
  return Reply::Pending({{kPollProgress, {}}, {0, {holds ? kCardHolds : mismatch_status_}}});
}

Reply DeviceModel::Block(const Request& request) {
  if (request.data.size() < 4) return Reply::Status(kStatusBadRequest);
  // The offset comes high byte first: 00 01 02 00 is 0x10200.
  const uint32_t offset = uint32_t{request.data[0]} << 24 | uint32_t{request.data[1]} << 16 |
                          uint32_t{request.data[2]} << 8 | request.data[3];
  const size_t n = request.data.size() - 4;
  std::lock_guard lock(mutex_);
  // Recorded before the refusal test, so that BlockOffsets also shows the attempts that were
  // turned down.
  block_offsets_.push_back(offset);
  // A block may end exactly at the capacity: 0x100 bytes at 0x3FF00 end at 0x40000 and are taken,
  // one byte more is refused.
  if (refused_offsets_.count(offset) != 0 || offset + n > kCardCapacity) return Reply::Status(kBlockRefused);
  // The buffer only grows here, so blocks may come in any order. A gap reads as zeros until its
  // block arrives, and a repeated block overwrites the earlier bytes.
  if (received_.size() < offset + n) received_.resize(offset + n);
  std::copy(request.data.begin() + 4, request.data.end(), received_.begin() + offset);
  return Reply::Ok();
}

// The card changes at once, before the polls report the end. The buffer is copied into the card,
// since the header is still to be read from it, and then cleared so that the next upload starts
// empty.
Reply DeviceModel::Commit(const Request& request) {
  if (request.data.size() != kImageNumberDigits) return Reply::Status(kStatusBadRequest);
  std::lock_guard lock(mutex_);
  ++commits_;
  CardImage card{Digits(request.data), {}, received_};
  std::copy_n(received_.begin(), std::min(received_.size(), kImageHeaderSize), card.header.begin());
  held_ = std::move(card);
  received_.clear();
  return Reply::Pending({{kPollProgress, {}}, {0, {}}});
}

}  // namespace tarvik::vcisim
