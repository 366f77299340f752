// A test fixture for traced calls: a freshly loaded library whose VCI is a
// recording carriage, whose open turns tracing on or off as the settings
// would, with its own log folder, a manual trace clock and a fixed time for
// naming call records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "driver/api/call_record.h"
#include "driver/api/tarvik_32.h"
#include "driver/api/trace_printer.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/device_state.h"
#include "tests/support/private_settings.h"
#include "tests/support/recording_carriage.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clocks.h"
#include "tests/support/trace_support.h"

namespace tarvik::testing {

// Opens the device and sets LoggingEnabled as the LogEnabled setting says.
class SettingsConnection : public VciConnection {
 public:
  Status ConnectVci(DeviceState& state) override {
    state.LoggingEnabled = log_enabled;
    return connect_status;
  }
  void LinkClose() override {}

  bool log_enabled = true;
  Status connect_status = STATUS_NOERROR;
};

class TracedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheDeviceState().Clear();
    previous_connection_ = SetActiveConnection(&connection);
    previous_carriage_ = SetActiveCarriage(&carriage);
    previous_time_ = SetRecordTimeSource(&RecordTime);
    record_time = 0x5F000000;
    TakePendingTrace();
  }
  void TearDown() override {
    DetachTraceFile();
    TakePendingTrace();
    SetRecordTimeSource(previous_time_);
    SetActiveConnection(previous_connection_);
    SetActiveCarriage(previous_carriage_);
    TheDeviceState().Clear();
  }

  // Opens the device with the LogEnabled setting given.
  PT_LONG Open(bool log_enabled = true) {
    connection.log_enabled = log_enabled;
    PT_ULONG id = 0;
    return PassThruOpen(nullptr, &id);
  }

  std::string LogPath(const std::string& name) const { return scratch.path() + "/" + name; }
  std::string Trace() const { return ReadFileText(LogPath("Pass.log")); }
  std::string RecordName() const {
    char name[32];
    std::snprintf(name, sizeof name, "FileOut%08X.ini", static_cast<unsigned>(record_time));
    return name;
  }
  IniFile Record() const {
    bool ok = false;
    IniFile ini = ReadIniWithConfigParser(LogPath(RecordName()), ok);
    EXPECT_TRUE(ok) << "configparser refused " << RecordName() << ":\n" << ReadFileText(LogPath(RecordName()));
    return ini;
  }

  static uint32_t RecordTime() { return record_time; }
  static inline uint32_t record_time = 0;

  PrivateSettings settings;
  ScratchDir scratch;
  LogFolderOverride log_folder{scratch.path()};
  ManualClock clock{1000};
  ClockOverride clock_override{clock};
  SettingsConnection connection;
  RecordingCarriage carriage;

 private:
  VciConnection* previous_connection_ = nullptr;
  RpcCarriage* previous_carriage_ = nullptr;
  RecordTimeSource previous_time_ = nullptr;
};

}  // namespace tarvik::testing
