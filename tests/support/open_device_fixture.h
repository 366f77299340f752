// A test fixture: a freshly loaded library with the device open and a
// recording carriage in place of the link.
#pragma once

#include <gtest/gtest.h>

#include "driver/rpc/device_state.h"
#include "tests/support/recording_carriage.h"

namespace tarvik::testing {

// A freshly loaded library with the device open and the double as carriage.
class OpenDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheDeviceState().Clear();
    TheDeviceState().Opened = true;
    previous_ = SetActiveCarriage(&carriage);
  }
  void TearDown() override {
    SetActiveCarriage(previous_);
    TheDeviceState().Clear();
  }

  RecordingCarriage carriage;

 private:
  RpcCarriage* previous_ = nullptr;
};

}  // namespace tarvik::testing
