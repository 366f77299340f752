// PassThruOpen and PassThruClose of the built library, loaded with dlopen,
// against the simulated VCI on a pseudo-terminal: the settings it reads,
// the restart path, the engine image check and upload with their failures,
// and the open and close rules. Only the real clock runs inside the loaded
// library, so the cases here are the ones that take well under a second;
// the silent and disappearing VCI run in-process with a scaled clock.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/registry.h"
#include "settings/settings_keys.h"
#include "tests/support/driver_library.h"
#include "tests/support/file_text.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/simulated_vci.h"

namespace tarvik::testing {
namespace {

// Drives the exported functions of the loaded library against a simulated VCI. A test saves
// settings, writes an image file and prepares the simulator's model as it needs, then starts the
// simulator and opens the device. It judges the result by the returned status and by what the
// model recorded: block offsets, modes, commits and resets. The library outlives a single test, so
// the fixture's destructor closes the device before stopping the simulator. This constant is the
// status expected from PassThruNSTDFlashInfo while no device is open.
constexpr PT_LONG kFlashInfoNotOpen = 1167;
// The digits in the name match the number under which the simulator holds the image, "02479".
constexpr char kImageFile[] = "ENG02479.KXZ";

// An engine image of `size` bytes that says so in bytes 5 to 7.
std::vector<uint8_t> EngineImage(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> image(size);
  // Seeds 1 and 2 give bytes that differ by one at each offset outside the size field, so two
  // images of equal size are still distinguishable.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + seed);
  // The size is written after the fill, which would otherwise overwrite it, with the high byte
  // first: 3000 is 0x000BB8, stored as 00 0B B8. The image therefore needs at least 8 bytes and a
  // size below 2^24.
  image[5] = static_cast<uint8_t>(size >> 16);
  image[6] = static_cast<uint8_t>(size >> 8);
  image[7] = static_cast<uint8_t>(size);
  return image;
}

class OpenDeviceE2eTest : public ::testing::Test {
 protected:
  OpenDeviceE2eTest() : api_(DriverLibrary()) {
    ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1);
  }
  ~OpenDeviceE2eTest() override {
    // The close runs while the simulator can still answer. Tests that have already closed the
    // device are unaffected, since a repeated close succeeds.
    api_.PassThruClose(1);
    vci_.Stop();
    ::unsetenv("TARVIK_COM_DIR");
  }

  // The settings the wizard would have saved: port 1, the image folder.
  void SaveSettings(const std::string& com_port = "COM1", bool log_enabled = false) {
    auto key = platform::RegistryKey::Create(platform::Hive::kCurrentUser, settings::kSettingsKey);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but carries
    // on.
    ASSERT_TRUE(key);
    // Directory names the same folder that WriteImage writes to, which is how the library finds
    // the image file.
    ASSERT_TRUE(key->WriteValues({{"Directory", install_.path()},
                                  {"Device", std::string("TALMIR")},
                                  {"Connection", std::string("SERIAL")},
                                  {"ComPort", com_port},
                                  {"Mac", std::string(":::::")},
                                  {"LogEnabled", uint32_t{log_enabled ? 1u : 0u}}}));
  }
  void WriteImage(const std::vector<uint8_t>& image) {
    FILE* file = std::fopen((install_.path() + "/" + kImageFile).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
    std::fclose(file);
  }
  PT_LONG Open(PT_ULONG& device) {
    // A failed open must leave this marker in place, while a successful one replaces it with 1.
    device = 77;
    return api_.PassThruOpen(nullptr, &device);
  }
  // A channel-level call: reaches the VCI only when the device is open.
  PT_LONG ConnectCan() {
    PT_ULONG channel = 0;
    const PT_LONG status = api_.PassThruConnect(1, CAN, 0, 500000, &channel);
    // The channel is released again so that a test can repeat the call on the same device.
    if (status == STATUS_NOERROR) api_.PassThruDisconnect(channel);
    return status;
  }

  const probe::J2534Api& api_;
  PrivateSettings settings_;
  ScratchDir com_dir_;
  ScratchDir install_;
  // Members are initialised in the order of declaration, so com_dir_ must stay above the simulator
  // that takes its path.
  SimulatedVci vci_{com_dir_.path(), 1};
};

TEST_F(OpenDeviceE2eTest, OpensWithoutAnImageFileAndReportsTheVci) {
  SaveSettings();
  vci_.Start();
  PT_ULONG device = 0;
  ASSERT_EQ(Open(device), STATUS_NOERROR);
  EXPECT_EQ(device, 1u);
  EXPECT_TRUE(vci_.Model().BlockOffsets().empty()) << "no image file: the image step is skipped";
  EXPECT_TRUE(vci_.Model().Modes().empty());
  EXPECT_EQ(vci_.Model().Resets(), 0u) << "a ready VCI is not restarted";

  char firmware[80], dll[80], api[80];
  EXPECT_EQ(api_.PassThruReadVersion(1, firmware, dll, api), STATUS_NOERROR);
  EXPECT_STREQ(firmware, "FW 3.18.0412");
  EXPECT_STREQ(dll, "21.1.8");
  EXPECT_STREQ(api, "04.04");
  char serial[32], software[32], date[32], board[32], mac[32], mac_version[32];
  EXPECT_EQ(api_.PassThruNSTDFlashInfo(serial, software, date, board, mac, mac_version), STATUS_NOERROR);
  EXPECT_STREQ(serial, "VC21-004711");
  EXPECT_STREQ(board, "PN4821-02-1");
  EXPECT_STREQ(mac, "00:11:22:33:44:55");
  EXPECT_STREQ(mac_version, "(iOS Ready 1.01)");
  EXPECT_EQ(ConnectCan(), STATUS_NOERROR);
  EXPECT_EQ(api_.PassThruClose(1), STATUS_NOERROR);
}

TEST_F(OpenDeviceE2eTest, NoSettingsKeyOpensComOne) {
  // Guards the precondition: with a saved settings file present, the open would not prove the
  // default port.
  ASSERT_FALSE(std::filesystem::exists(settings_.SettingsFile()));
  vci_.Start();
  PT_ULONG device = 0;
  EXPECT_EQ(Open(device), STATUS_NOERROR);
  EXPECT_EQ(device, 1u);
}

TEST_F(OpenDeviceE2eTest, VciNotReadyIsRestarted) {
  SaveSettings();
  // The state is set before the simulator starts, so the open meets a VCI that is not ready; a
  // single reset is enough for it to succeed.
  vci_.Model().SetState(1, "BUSY");
  vci_.Start();
  PT_ULONG device = 0;
  EXPECT_EQ(Open(device), STATUS_NOERROR);
  EXPECT_EQ(vci_.Model().Resets(), 1u);
}

TEST_F(OpenDeviceE2eTest, DifferingImageIsUploadedOnceThenFoundOnTheCard) {
  SaveSettings();
  const std::vector<uint8_t> image = EngineImage(3000, 1);
  WriteImage(image);
  // The card holds an image with the same number and size but another seed, so only the contents
  // can reveal the difference.
  vci_.Model().HoldImage("02479", EngineImage(3000, 2));
  vci_.Start();
  PT_ULONG device = 0;
  ASSERT_EQ(Open(device), STATUS_NOERROR);
  // 3000 / 1024 is 2 in integer division, and 2 more makes 4 blocks. The block at 2048 runs past
  // the end of the file after 952 bytes, and the one at 3072 lies wholly beyond it.
  EXPECT_EQ(vci_.Model().BlockOffsets(), (std::vector<uint32_t>{0, 1024, 2048, 3072})) << "3000 / 1024 + 2 blocks";
  EXPECT_EQ(vci_.Model().Commits(), 1u);
  const auto held = vci_.Model().HeldImage();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->number, "02479");
  std::vector<uint8_t> stored = held->bytes;
  // The check below starts 3000 bytes in, which would be out of range if less had been stored.
  ASSERT_GE(stored.size(), image.size());
  EXPECT_TRUE(std::all_of(stored.begin() + 3000, stored.end(), [](uint8_t b) { return b == 0; }))
      << "zeros past the end of the file";
  // The padding is cut off so that the whole vectors can be compared.
  stored.resize(image.size());
  EXPECT_EQ(stored, image) << "the SD card holds the file's image";
  EXPECT_EQ(vci_.Model().Modes().back(), 4) << "the image is started";

  // The device is still open here, so this call closes it and goes through the image check again.
  // The model's counts add up over both opens, so four blocks and one commit mean nothing was
  // added.
  ASSERT_EQ(Open(device), STATUS_NOERROR) << "the next open";
  EXPECT_EQ(vci_.Model().BlockOffsets().size(), 4u) << "uploads nothing";
  EXPECT_EQ(vci_.Model().Commits(), 1u);
}

// Only a regular file read whole is the image. Anything else counts as a
// missing file: the open goes on with the image the VCI holds, uploads and
// commits nothing, never waits, and the trace says why.
TEST_F(OpenDeviceE2eTest, ImageFileThatIsNoRegularFileOrFailsToReadIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* why;
  };
  // Opening a FIFO for reading can block until a writer appears, and /dev/zero never ends, so both
  // must be turned away by file type. The link is judged by its target. /proc/self/mem passes as a
  // regular file, but reading from its start fails because address 0 is not mapped, which covers
  // the read error.
  const Case cases[] = {
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }, "not a regular file"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a device", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "not a regular file"},
      {"a file whose read fails", [](const std::string& path) { std::filesystem::create_symlink("/proc/self/mem", path); },
       "it cannot be read whole"},
  };
  // Logging is switched on because the test looks for the reason in Pass.log.
  SaveSettings("COM1", true);
  const std::vector<uint8_t> held = EngineImage(3000, 2);
  vci_.Model().HoldImage("02479", held);
  vci_.Start();
  const std::string image_path = install_.path() + "/" + kImageFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the path free before it can create its own entry. Removing a symbolic link
    // leaves its target alone.
    std::filesystem::remove_all(image_path);
    c.make(image_path);
    PT_ULONG device = 0;
    // The device from the previous case is still open, so each later pass also closes it and
    // repeats the image step.
    ASSERT_EQ(Open(device), STATUS_NOERROR);
    EXPECT_TRUE(vci_.Model().BlockOffsets().empty()) << "nothing uploaded";
    EXPECT_TRUE(vci_.Model().Modes().empty()) << "the image step is skipped";
    EXPECT_EQ(vci_.Model().Commits(), 0u);
    const auto still_held = vci_.Model().HeldImage();
    ASSERT_TRUE(still_held);
    // Only the first 3000 bytes are compared, as the held image may carry padding after them.
    EXPECT_EQ(std::vector<uint8_t>(still_held->bytes.begin(), still_held->bytes.begin() + 3000), held);
    const std::string trace = ReadFileText(settings_.Root() + "/state/Korvane/Log/Pass.log");
    EXPECT_NE(trace.find("  engine image " + image_path + " not used: " + c.why + "\n"), std::string::npos) << trace;
    EXPECT_EQ(ConnectCan(), STATUS_NOERROR);
  }
}

TEST_F(OpenDeviceE2eTest, FailingImageCheckResetsAndUploadsWithoutCommit) {
  SaveSettings();
  WriteImage(EngineImage(3000, 1));
  // With the check failing, the VCI is reset once and all four blocks are sent, but no commit
  // follows, unlike the upload of a differing image.
  vci_.Model().SetCheckFails(true);
  vci_.Start();
  PT_ULONG device = 0;
  EXPECT_EQ(Open(device), STATUS_NOERROR);
  EXPECT_EQ(vci_.Model().Resets(), 1u);
  EXPECT_EQ(vci_.Model().BlockOffsets().size(), 4u);
  EXPECT_EQ(vci_.Model().Commits(), 0u);
}

TEST_F(OpenDeviceE2eTest, UploadFailingBeforeTheLastTwoBlocksFailsTheOpenAfterAReset) {
  SaveSettings("COM1", true);
  WriteImage(EngineImage(3000, 1));
  // 1024 is the second of the offsets 0, 1024, 2048 and 3072, so the refusal comes before the last
  // two blocks.
  vci_.Model().RefuseBlockAt(1024);
  vci_.Start();
  PT_ULONG device = 0;
  EXPECT_EQ(Open(device), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device, 77u) << "no DeviceID for a failed open";
  const std::string reason = "the VCI refused the engine image " + install_.path() + "/" + kImageFile;
  const std::string trace = ReadFileText(settings_.Root() + "/state/Korvane/Log/Pass.log");
  EXPECT_NE(trace.find("  open failed: the engine image step failed, the VCI was reset\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("s 8:ERR_DEVICE_NOT_CONNECTED '" + reason + "'\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("returning DeviceID"), std::string::npos) << trace;
  char text[80] = {};
  EXPECT_EQ(api_.PassThruGetLastError(text), STATUS_NOERROR) << "the failed open is explained";
  // The text buffer holds 80 characters including the terminator, so a reason with a long path is
  // cut to 79.
  EXPECT_EQ(std::string(text), reason.substr(0, 79));
  const std::vector<uint8_t> modes = vci_.Model().Modes();
  EXPECT_EQ(modes, (std::vector<uint8_t>{1, 0})) << "compare, then abandon";
  EXPECT_EQ(vci_.Model().Resets(), 1u);
  EXPECT_EQ(ConnectCan(), ERR_DEVICE_NOT_CONNECTED) << "the device is not open";
  char serial[32];
  EXPECT_EQ(api_.PassThruNSTDFlashInfo(serial, nullptr, nullptr, nullptr, nullptr, nullptr), kFlashInfoNotOpen);
}

TEST_F(OpenDeviceE2eTest, PortThatIsNotThereFailsAndSaysWhich) {
  // The simulator serves port 1 only, so nothing stands behind COM9 although a VCI is running.
  SaveSettings("COM9");
  vci_.Start();
  PT_ULONG device = 0;
  EXPECT_EQ(Open(device), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device, 77u);
  char text[80] = {};
  EXPECT_EQ(api_.PassThruGetLastError(text), STATUS_NOERROR);
  // The port name and the opening bracket are compared, and the rest of the text is left open.
  EXPECT_EQ(std::string(text).substr(0, 6), "COM9 (") << text;
  EXPECT_EQ(ConnectCan(), ERR_DEVICE_NOT_CONNECTED);
}

TEST_F(OpenDeviceE2eTest, OpenTwiceCloseTwiceAndTheWrongDeviceId) {
  SaveSettings();
  vci_.Start();
  PT_ULONG device = 0;
  ASSERT_EQ(Open(device), STATUS_NOERROR);
  ASSERT_EQ(Open(device), STATUS_NOERROR) << "the second open closes the first and opens again";
  EXPECT_EQ(device, 1u);
  EXPECT_EQ(api_.PassThruClose(2), ERR_INVALID_DEVICE_ID);
  // The connect has to reach the VCI, so its success shows that the rejected close left the link
  // working.
  EXPECT_EQ(ConnectCan(), STATUS_NOERROR) << "DeviceID 2 left the device open";
  EXPECT_EQ(api_.PassThruClose(1), STATUS_NOERROR);
  EXPECT_EQ(api_.PassThruClose(1), STATUS_NOERROR) << "closing a closed device";

  EXPECT_EQ(ConnectCan(), ERR_DEVICE_NOT_CONNECTED) << "after close";
  char firmware[80], dll[80], api[80];
  // The call fails on a closed device but still fills the buffers, with the library's own version
  // and the firmware text from the last open.
  EXPECT_EQ(api_.PassThruReadVersion(1, firmware, dll, api), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_STREQ(dll, "21.1.8");
  EXPECT_STREQ(firmware, "FW 3.18.0412") << "the last identification stays";
  char text[80] = "untouched";
  // After a failed open this call succeeds and gives the reason; after an ordinary close it
  // reports that no device is connected.
  EXPECT_EQ(api_.PassThruGetLastError(text), ERR_DEVICE_NOT_CONNECTED);
  char serial[32];
  EXPECT_EQ(api_.PassThruNSTDFlashInfo(serial, nullptr, nullptr, nullptr, nullptr, nullptr), kFlashInfoNotOpen);
}

}  // namespace
}  // namespace tarvik::testing
