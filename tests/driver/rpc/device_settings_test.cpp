// From stored settings to the connection members of DeviceState, directly
// and through PassThruOpen with a connection that records what it was given.

#include "driver/rpc/device_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "driver/api/tarvik_32.h"
#include "driver/rpc/device_open.h"
#include "platform/registry.h"
#include "platform/wide_text.h"
#include "settings/settings_keys.h"
#include "tests/support/private_settings.h"

namespace tarvik::rpc {
namespace {

// Checks how settings stored as text become the port number, codes, address and directory in
// DeviceState. The table calls ApplyDriverSettings directly; the later tests go through
// PassThruOpen with a recording connection installed, which copies those members at the moment
// ConnectVci is called. The device state and the active connection outlive a single test, so the
// fixture clears the first and restores the second around each one.
TEST(ApplyDriverSettings, Table) {
  struct Case {
    // Connection names are matched with their case: "BLUETOOTH" gives code 2, while "bluetooth"
    // falls back to 0 like an unknown name.
    const wchar_t *com_port, *connection, *device, *mac, *directory;
    // The number is read from behind the first three characters, whatever they are: "XYZ7" gives 7
    // and "COM 3x" gives 3. With no digits there, as in "COM" or the shorter "CO", the port is 0.
    uint16_t port;
    // The family is 2 for "ZORVEX" and 3 for the other names in the table, the empty one included.
    uint32_t connection_code, family;
    // The address keeps at most the 17 characters of a MAC, so the "V101" suffix is dropped, and
    // shorter text is bracketed unchecked. The directory gains a slash only if it lacks one; an
    // empty one becomes "./".
    const wchar_t *address, *install;
  } cases[] = {
      {L"COM1", L"SERIAL", L"TALMIR", L"00:00:00:00:00:00", L"/opt/k", 1, 0, 3, L"(00:00:00:00:00:00)", L"/opt/k/"},
      {L"COM12", L"KL50", L"ZORVEX", L"00:11:22:33:44:55", L"/opt/k/", 12, 1, 2, L"(00:11:22:33:44:55)",
       L"/opt/k/"},
      {L"XYZ7", L"BLUETOOTH", L"talmir", L"00:11:22:33:44:55V101", L"", 7, 2, 3, L"(00:11:22:33:44:55)", L"./"},
      {L"COM", L"serial", L"OTHER", L":::::", L"rel", 0, 0, 3, L"(:::::)", L"rel/"},
      {L"CO", L"bluetooth", L"ZORVEX", L"", L"/", 0, 0, 2, L"()", L"/"},
      {L"COM 3x", L"USB", L"", L"ab", L"x", 3, 0, 3, L"(ab)", L"x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << platform::Utf8FromWide(c.com_port) << " "
                                    << platform::Utf8FromWide(c.connection));
    settings::DriverSettings settings{c.com_port, c.connection, c.device, c.mac, c.directory, false};
    DeviceState state;
    // Starts as true so that the last check can show the function leaves it alone. The open has to
    // set logging separately.
    state.LoggingEnabled = true;
    ApplyDriverSettings(settings, state);
    EXPECT_EQ(state.ComPortNumber, c.port);
    EXPECT_EQ(state.ConnectionCode, c.connection_code);
    EXPECT_EQ(state.DeviceFamilyCode, c.family);
    EXPECT_EQ(std::wstring(state.BtAddressText), c.address);
    EXPECT_EQ(state.InstallDirectory, c.install);
    EXPECT_TRUE(state.LoggingEnabled) << "not touched";
  }
}

// Keeps a copy of the state the open handed over.
class RecordingConnection : public VciConnection {
 public:
  // Takes copies because the state is shared and changes after the open. The returned status lets
  // a test choose whether the open succeeds.
  Status ConnectVci(DeviceState& state) override {
    port = state.ComPortNumber;
    connection = state.ConnectionCode;
    address = state.BtAddressText;
    install = state.InstallDirectory;
    logging = state.LoggingEnabled;
    return status;
  }
  void LinkClose() override {}

  Status status = STATUS_NOERROR;
  uint16_t port = 0;
  // Starts at a value outside the codes 0 to 2 expected in these tests, so reading 0 later proves
  // that ConnectVci ran.
  uint32_t connection = 99;
  std::wstring address, install;
  bool logging = false;
};

class OpenReadsSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheDeviceState().Clear();
    // The call returns the connection it replaces, which must be kept for TearDown.
    previous_ = SetActiveConnection(&connection);
  }
  void TearDown() override {
    // The recording connection is a member and dies with the fixture, so leaving it active would
    // leave a dangling pointer for later tests.
    SetActiveConnection(previous_);
    TheDeviceState().Clear();
  }

  tarvik::testing::PrivateSettings settings;
  RecordingConnection connection;

 private:
  VciConnection* previous_ = nullptr;
};

// With nothing stored, the open uses defaults instead of failing: port 1, connection code 0, an
// all-zero address and the current directory with a slash added.
TEST_F(OpenReadsSettingsTest, NoSettingsKeyOpensPortOneWithTracingOff) {
  PT_ULONG id = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &id), STATUS_NOERROR);
  EXPECT_EQ(connection.port, 1);
  EXPECT_EQ(connection.connection, 0u);
  EXPECT_EQ(connection.address, L"(00:00:00:00:00:00)");
  EXPECT_EQ(connection.install, platform::WideFromUtf8(std::filesystem::current_path().string()) + L"/");
  EXPECT_FALSE(connection.logging);
}

TEST_F(OpenReadsSettingsTest, StoredSettingsReachTheConnectionAndLoggingSurvivesClose) {
  auto key = platform::RegistryKey::Create(platform::Hive::kCurrentUser, settings::kSettingsKey);
  // Stops the test here, because the next line dereferences the key.
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->WriteValues({{"ComPort", std::string("COM12")},
                                {"Connection", std::string("BLUETOOTH")},
                                {"Mac", std::string("00:11:22:33:44:55")},
                                {"Directory", std::string("/opt/korvane")},
                                {"LogEnabled", uint32_t{1}}}));
  // Makes the open fail after ConnectVci has recorded the state, so one call shows both what was
  // handed over and what a failure leaves behind.
  connection.status = ERR_DEVICE_NOT_CONNECTED;
  PT_ULONG id = 0;
  EXPECT_EQ(PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(connection.port, 12);
  EXPECT_EQ(connection.connection, 2u);
  EXPECT_EQ(connection.address, L"(00:11:22:33:44:55)");
  EXPECT_EQ(connection.install, L"/opt/korvane/");
  EXPECT_TRUE(connection.logging) << "LoggingEnabled is set before the VCI is reached";
  EXPECT_TRUE(TheDeviceState().LoggingEnabled) << "also when the open fails";
  // Close is accepted with STATUS_NOERROR even though the open before it reported a failure.
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
  EXPECT_TRUE(TheDeviceState().LoggingEnabled) << "close leaves it as the last open set it";
}

}  // namespace
}  // namespace tarvik::rpc
