// The library's VCI connection and RPC carriage swapped for a test's own
// for the life of the object, with the device state cleared before and
// after; the device is closed before the previous seams come back.
#pragma once

#include "driver/api/tarvik_32.h"
#include "driver/rpc/device_open.h"
#include "driver/rpc/device_state.h"
#include "driver/rpc/rpc_carriage.h"

namespace tarvik::testing {

class LibrarySeams {
 public:
  LibrarySeams(VciConnection& connection, RpcCarriage& carriage) {
    TheDeviceState().Clear();
    previous_connection_ = SetActiveConnection(&connection);
    previous_carriage_ = SetActiveCarriage(&carriage);
  }
  ~LibrarySeams() {
    PassThruClose(1);
    SetActiveCarriage(previous_carriage_);
    SetActiveConnection(previous_connection_);
    TheDeviceState().Clear();
  }
  LibrarySeams(const LibrarySeams&) = delete;
  LibrarySeams& operator=(const LibrarySeams&) = delete;

 private:
  VciConnection* previous_connection_ = nullptr;
  RpcCarriage* previous_carriage_ = nullptr;
};

}  // namespace tarvik::testing
