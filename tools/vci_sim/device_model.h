// The simulated VCI at the device level: its identification texts (one
// preset per board class), a state byte with its text, a reset after which
// it stays silent for a while, the modes it is switched to, and an SD card
// holding one engine image that can be checked, received block by block and
// committed. Handlers go into a Simulator's dispatch table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::vcisim {

constexpr uint8_t kCmdIdentify = 0x11;
constexpr uint8_t kCmdSetMode = 0x15;
constexpr uint8_t kCmdImageCheck = 0x27;
constexpr uint8_t kCmdImageCommit = 0x28;
constexpr uint8_t kCmdState = 0x32;
constexpr uint8_t kCmdReset = 0x63;
constexpr uint8_t kCmdImageBlock = 0xA0;

// The largest image the card takes; blocks past it are refused.
constexpr size_t kCardCapacity = 0x40000;
constexpr size_t kImageHeaderSize = 32;
constexpr size_t kImageNumberDigits = 5;
// Status of a refused image block.
constexpr uint8_t kBlockRefused = 0xFE;

// Identities of the board classes the library tells apart.
enum class BoardPreset {
  kPlain,                    // PN4821-03: no Bluetooth module
  kBluetooth,                // PN4821-02 with an address and a module version
  kBluetoothNoModuleVersion, // PN4821-02 with an address alone
  kCompact,                  // PN4830-01-0 with a revision suffix
  kUnknown,                  // a part number of no known class
};

// The six identification texts of a preset: firmware version, serial
// number, board part number, Bluetooth address, a fifth text, date.
std::vector<std::string> PresetIdentity(BoardPreset preset);

struct CardImage {
  std::string number;  // five digits
  std::array<uint8_t, kImageHeaderSize> header{};
  std::vector<uint8_t> bytes;
};

class DeviceModel {
 public:
  explicit DeviceModel(BoardPreset preset = BoardPreset::kBluetooth);

  // Puts the device's commands into the simulator's dispatch table. The
  // handlers refer to this object, which must outlive serving.
  void Attach(Simulator& simulator);

  // `start` runs whenever the PC identifies the device, which it does first
  // thing when it opens a session: what the last session left must go.
  void OnSessionStart(std::function<void()> start);

  void SetIdentity(std::vector<std::string> texts);
  // The state CMD_STATE reports; a reset makes the device ready (state 0).
  void SetState(uint8_t state, std::string text);
  // Real milliseconds the device stays silent after answering CMD_RESET.
  void SetResetSilenceMs(uint32_t ms);
  // SD status the image check reports for an image the card does not hold
  // (0: upload and commit; 2: upload without commit).
  void SetMismatchStatus(uint8_t status);
  // The image check runs and then fails (polled status 0xFF).
  void SetCheckFails(bool fails);
  // The block for this offset is refused, every time it comes.
  void RefuseBlockAt(uint32_t offset);
  // Puts an image on the card: its header is the image's first 32 bytes.
  void HoldImage(const std::string& number, const std::vector<uint8_t>& image);

  std::optional<CardImage> HeldImage() const;
  std::vector<uint8_t> Modes() const;
  std::vector<uint32_t> BlockOffsets() const;
  // The image as received so far, up to the end of the highest block.
  std::vector<uint8_t> Received() const;
  unsigned Resets() const;
  unsigned Commits() const;

 private:
  Reply Identify();
  Reply State();
  Reply Reset();
  Reply SetMode(const Request& request);
  Reply Check(const Request& request);
  Reply Block(const Request& request);
  Reply Commit(const Request& request);

  mutable std::mutex mutex_;  // guards everything below
  Simulator* simulator_ = nullptr;
  std::function<void()> session_start_;
  std::vector<std::string> identity_;
  uint8_t state_ = 0;
  std::string state_text_ = "READY";
  uint32_t reset_silence_ms_ = 0;
  uint8_t mismatch_status_ = 0;
  bool check_fails_ = false;
  std::set<uint32_t> refused_offsets_;
  std::optional<CardImage> held_;
  std::vector<uint8_t> received_;
  std::vector<uint8_t> modes_;
  std::vector<uint32_t> block_offsets_;
  unsigned resets_ = 0;
  unsigned commits_ = 0;
};

}  // namespace tarvik::vcisim
