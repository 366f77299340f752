// The checks every export makes before it talks to the VCI, in their order:
// each row fails one check while every later check would fail too, and no
// failing check ever reaches the carriage.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/api/tarvik_32.h"
#include "tests/support/open_device_fixture.h"

namespace tarvik::testing {
namespace {

// Drives the exported calls with bad arguments or a closed device and compares each returned
// status with a table. A row holds the open flag to set, a lambda that makes the call and the
// status it must return. The loop writes the flag into the shared device state, runs the lambda,
// then looks at the carriage's request list and at the flag again. The lambdas capture the test's
// locals by reference, so they can run only while the test body is still active.
struct CheckCase {
  std::string name;
  // Serves twice: it is written to Opened before the call, and IsOpen() must still equal it
  // afterwards.
  bool device_open;
  // Deferred on purpose of order: the table is built in full first, and each call runs only once
  // its row's open flag is in place.
  std::function<PT_LONG()> call;
  PT_LONG status;
};

// Takes the carriage used below from the base fixture and adds nothing but the suite name.
class CallChecksTest : public OpenDeviceTest {};

// Order is proved by repeating a call with fewer faults. PassThruConnect with DeviceID 5 and a
// NULL channel gives ERR_DEVICE_NOT_CONNECTED while closed and ERR_INVALID_DEVICE_ID once open;
// with DeviceID 1 the NULL channel is what remains, and gives ERR_NULL_PARAMETER.
TEST_F(CallChecksTest, FailingChecksReturnInOrderWithoutContactingTheVci) {
  // A valid output for the rows where a different pointer is the NULL one, so the expected status
  // cannot come from this argument.
  PT_ULONG id = 0;
  // A failed read or write sets the count to 0, so each has its own.
  PT_ULONG three_to_read = 3;
  // Starts above zero so that the check after the loop can tell a count the call reset from one it
  // left alone.
  PT_ULONG three_to_write = 3;
  PASSTHRU_MSG message = MakeMessage(CAN, {1});
  // As an output this is refused for its NULL pointer, not for its zero count: the request
  // encoding test passes a zero count with a real pointer and succeeds.
  SBYTE_ARRAY no_room{0, nullptr};
  // Stands in for the firmware and API buffers of PassThruReadVersion, which leaves the NULL DLL
  // buffer as the one fault in that row.
  char text[80];

  // The Ioctl rows fix three levels. Closed, ID 0x8000 gives ERR_DEVICE_NOT_CONNECTED; open, the
  // same ID with the same NULL pointers gives ERR_INVALID_IOCTL_ID; a known ID such as GET_CONFIG
  // gets as far as ERR_NULL_PARAMETER. A new row needs its later faults kept in the arguments, or
  // it stops proving order.
  const std::vector<CheckCase> cases = {
      {"Close with DeviceID 2", true, [&] { return PassThruClose(2); }, ERR_INVALID_DEVICE_ID},
      {"Connect before open, bad DeviceID and NULL channel", false,
       [&] { return PassThruConnect(5, CAN, 0, 500000, nullptr); }, ERR_DEVICE_NOT_CONNECTED},
      {"Connect with DeviceID 5 and NULL channel", true, [&] { return PassThruConnect(5, CAN, 0, 500000, nullptr); },
       ERR_INVALID_DEVICE_ID},
      {"Connect with NULL pChannelID", true, [&] { return PassThruConnect(1, CAN, 0, 500000, nullptr); },
       ERR_NULL_PARAMETER},
      {"Disconnect before open", false, [&] { return PassThruDisconnect(1); }, ERR_DEVICE_NOT_CONNECTED},
      {"ReadMsgs before open with NULL count", false, [&] { return PassThruReadMsgs(1, &message, nullptr, 0); },
       ERR_DEVICE_NOT_CONNECTED},
      {"ReadMsgs with NULL pNumMsgs", true, [&] { return PassThruReadMsgs(1, &message, nullptr, 0); },
       ERR_NULL_PARAMETER},
      {"ReadMsgs into a NULL array", true, [&] { return PassThruReadMsgs(1, nullptr, &three_to_read, 0); },
       ERR_NULL_PARAMETER},
      {"WriteMsgs before open with NULL count", false, [&] { return PassThruWriteMsgs(1, &message, nullptr, 0); },
       ERR_DEVICE_NOT_CONNECTED},
      {"WriteMsgs with NULL pNumMsgs", true, [&] { return PassThruWriteMsgs(1, &message, nullptr, 0); },
       ERR_NULL_PARAMETER},
      {"WriteMsgs from a NULL array", true, [&] { return PassThruWriteMsgs(1, nullptr, &three_to_write, 0); },
       ERR_NULL_PARAMETER},
      {"StartPeriodicMsg before open", false, [&] { return PassThruStartPeriodicMsg(1, nullptr, nullptr, 0); },
       ERR_DEVICE_NOT_CONNECTED},
      {"StartPeriodicMsg with NULL pMsgID", true, [&] { return PassThruStartPeriodicMsg(1, &message, nullptr, 0); },
       ERR_NULL_PARAMETER},
      {"StartPeriodicMsg with NULL pMsg", true, [&] { return PassThruStartPeriodicMsg(1, nullptr, &id, 0); },
       ERR_NULL_PARAMETER},
      {"StopPeriodicMsg before open", false, [&] { return PassThruStopPeriodicMsg(1, 1); },
       ERR_DEVICE_NOT_CONNECTED},
      {"StartMsgFilter before open", false,
       [&] { return PassThruStartMsgFilter(1, PASS_FILTER, nullptr, nullptr, nullptr, nullptr); },
       ERR_DEVICE_NOT_CONNECTED},
      {"StartMsgFilter with NULL pFilterID", true,
       [&] { return PassThruStartMsgFilter(1, PASS_FILTER, &message, &message, nullptr, nullptr); },
       ERR_NULL_PARAMETER},
      {"StartMsgFilter with NULL mask", true,
       [&] { return PassThruStartMsgFilter(1, PASS_FILTER, nullptr, &message, nullptr, &id); }, ERR_NULL_PARAMETER},
      {"StopMsgFilter before open", false, [&] { return PassThruStopMsgFilter(1, 1); }, ERR_DEVICE_NOT_CONNECTED},
      {"SetProgrammingVoltage before open with DeviceID 5", false,
       [&] { return PassThruSetProgrammingVoltage(5, 15, 5000); }, ERR_DEVICE_NOT_CONNECTED},
      {"SetProgrammingVoltage with DeviceID 5", true, [&] { return PassThruSetProgrammingVoltage(5, 15, 5000); },
       ERR_INVALID_DEVICE_ID},
      {"GetLastError before open with NULL text", false, [&] { return PassThruGetLastError(nullptr); },
       ERR_DEVICE_NOT_CONNECTED},
      {"GetLastError with NULL text", true, [&] { return PassThruGetLastError(nullptr); }, ERR_NULL_PARAMETER},
      {"Ioctl before open with J2534-2 IOCTL", false, [&] { return PassThruIoctl(1, 0x8000, nullptr, nullptr); },
       ERR_DEVICE_NOT_CONNECTED},
      {"Ioctl 0", true, [&] { return PassThruIoctl(1, 0, nullptr, nullptr); }, ERR_INVALID_IOCTL_ID},
      {"Ioctl 6", true, [&] { return PassThruIoctl(1, 6, nullptr, nullptr); }, ERR_INVALID_IOCTL_ID},
      {"Ioctl 15", true, [&] { return PassThruIoctl(1, 15, nullptr, nullptr); }, ERR_INVALID_IOCTL_ID},
      {"Ioctl J2534-2 0x8000", true, [&] { return PassThruIoctl(1, 0x8000, nullptr, nullptr); },
       ERR_INVALID_IOCTL_ID},
      {"Ioctl GET_CONFIG without a list", true, [&] { return PassThruIoctl(1, GET_CONFIG, nullptr, nullptr); },
       ERR_NULL_PARAMETER},
      {"Ioctl SET_CONFIG without a list", true, [&] { return PassThruIoctl(1, SET_CONFIG, nullptr, nullptr); },
       ERR_NULL_PARAMETER},
      {"Ioctl READ_VBATT without pOutput", true, [&] { return PassThruIoctl(1, READ_VBATT, nullptr, nullptr); },
       ERR_NULL_PARAMETER},
      {"Ioctl FIVE_BAUD_INIT output without bytes", true,
       [&] { return PassThruIoctl(1, FIVE_BAUD_INIT, &no_room, &no_room); }, ERR_NULL_PARAMETER},
      {"Ioctl FAST_INIT without pOutput", true, [&] { return PassThruIoctl(1, FAST_INIT, &message, nullptr); },
       ERR_NULL_PARAMETER},
      {"ReadVersion with a NULL buffer", true, [&] { return PassThruReadVersion(1, text, nullptr, text); },
       ERR_NULL_PARAMETER},
      {"Open with NULL pDeviceID", false, [&] { return PassThruOpen(nullptr, nullptr); }, ERR_NULL_PARAMETER},
  };

  for (const CheckCase& c : cases) {
    // The EXPECT checks do not stop the loop, so the row's name is what ties a failure to its
    // call.
    SCOPED_TRACE(c.name);
    // Set directly for each row, so rows do not depend on their neighbours and no open request
    // lands in the carriage's list.
    TheDeviceState().Opened = c.device_open;
    EXPECT_EQ(c.call(), c.status);
    // The list is not cleared between rows. A request sent by one row therefore fails this check
    // in the later rows too, and the first name reported is the one to look at.
    EXPECT_TRUE(carriage.requests.empty());
    EXPECT_EQ(TheDeviceState().IsOpen(), c.device_open) << "a failed check changes no state";
  }
  EXPECT_EQ(three_to_read, 0u) << "a failed read has read no message";
  EXPECT_EQ(three_to_write, 0u) << "a failed write has sent no message";
}

}  // namespace
}  // namespace tarvik::testing
