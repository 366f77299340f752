// Feeds one arbitrary answer payload to every call that decodes an answer,
// through the recording carriage, with the caller's arrays allocated to
// their exact size so that any write past them is caught. The first input
// byte sets how much room the caller gives; the rest is the answer.
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/api/tarvik_32.h"
#include "driver/rpc/device_state.h"
#include "tests/support/recording_carriage.h"

namespace {

using tarvik::testing::Bytes;
using tarvik::testing::MakeMessage;
using tarvik::testing::RecordingCarriage;

// A FIVE_BAUD_INIT caller's array holds the two key bytes and no more.
constexpr size_t kKeyBytesRoom = 2;

void RunAllCalls(RecordingCarriage& carriage, const Bytes& answer, uint8_t room_byte) {
  const auto serve = [&] {
    carriage.answers.assign(1, answer);
    carriage.requests.clear();
  };
  const size_t room = room_byte % 5;
  PT_ULONG value = 0;
  PASSTHRU_MSG message = MakeMessage(CAN, {1, 2, 3});

  serve();
  PassThruConnect(1, CAN, 0, 500000, &value);
  serve();
  PassThruDisconnect(1);

  auto messages = std::make_unique<PASSTHRU_MSG[]>(room);
  PT_ULONG count = room;
  serve();
  PassThruReadMsgs(1, room == 0 ? nullptr : messages.get(), &count, 0);
  for (size_t i = 0; i < room; ++i) messages[i] = message;
  count = room;
  serve();
  PassThruWriteMsgs(1, room == 0 ? nullptr : messages.get(), &count, 0);

  serve();
  PassThruStartPeriodicMsg(1, &message, &value, 10);
  serve();
  PassThruStopPeriodicMsg(1, value);
  serve();
  PassThruStartMsgFilter(1, FLOW_CONTROL_FILTER, &message, &message, &message, &value);
  serve();
  PassThruStopMsgFilter(1, value);
  serve();
  PassThruSetProgrammingVoltage(1, 15, 5000);
  char text[80];
  serve();
  PassThruGetLastError(text);

  auto pairs = std::make_unique<SCONFIG[]>(room);
  SCONFIG_LIST list{room, pairs.get()};
  serve();
  PassThruIoctl(1, GET_CONFIG, &list, nullptr);
  auto key_bytes = std::make_unique<uint8_t[]>(kKeyBytesRoom);
  uint8_t address = 0x33;
  SBYTE_ARRAY input{1, &address};
  SBYTE_ARRAY output{0, key_bytes.get()};
  serve();
  PassThruIoctl(1, FIVE_BAUD_INIT, &input, &output);
  auto fast_init_out = std::make_unique<PASSTHRU_MSG>();
  serve();
  PassThruIoctl(1, FAST_INIT, &message, fast_init_out.get());
  for (PT_ULONG id : {READ_VBATT, READ_PROG_VOLTAGE}) {
    serve();
    PassThruIoctl(1, id, nullptr, &value);
  }
  for (PT_ULONG id = CLEAR_TX_BUFFER; id <= CLEAR_FUNCT_MSG_LOOKUP_TABLE; ++id) {
    serve();
    PassThruIoctl(1, id, nullptr, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RecordingCarriage carriage;
  static const bool ready = [] {
    tarvik::TheDeviceState().Opened = true;
    tarvik::SetActiveCarriage(&carriage);
    return true;
  }();
  if (!ready || size == 0) return 0;
  RunAllCalls(carriage, Bytes(data + 1, data + size), data[0]);
  return 0;
}
