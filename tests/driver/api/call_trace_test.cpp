// Traced calls through the exports: the lines in "Pass.log", the sections
// of the call record read back with a standard INI reader, the result line
// and its extra exchange for the VCI's error text, and the order of a
// traced open.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "driver/api/tarvik_32.h"
#include "tests/support/traced_device_fixture.h"

namespace tarvik::testing {
namespace {

using CallTraceTest = TracedDeviceTest;

// Runs exported calls against a scripted carriage and checks what they leave in the trace, in the
// call record and in the carriage's requests. A test queues the VCI's answers in the order of the
// exchanges, makes the call and reads the files back. With tracing on, a failing call may need a
// second exchange for its error text, so the queued answers and the request counts must allow for
// it. Numbered sections are found through RecordCounters(), not through fixed numbers. Expected
// times depend on how far the test has advanced the clock.
Bytes StatusOnly(uint32_t status) { return PayloadBuilder().U32(status); }

// A caller's pointer as the trace prints it.
std::string Address(const void* pointer) {
  char text[40];
  // The width of 8 is a minimum: 0x10 gives 0x00000010, while a longer 64-bit address is printed
  // whole. The longest form, "0x" with 16 digits and the terminator, takes 19 of the 40
  // characters.
  std::snprintf(text, sizeof text, "0x%08jX", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

TEST_F(CallTraceTest, OpenWritesItsLinesAndSectionsAfterTheBody) {
  PT_ULONG id = 0;
  // The name argument is not null but points to no text. The expected line has nothing in its
  // place, whereas a null name is traced as *NULL*.
  ASSERT_EQ(PassThruOpen(reinterpret_cast<void*>(0x10), &id), STATUS_NOERROR);
  char address[40];
  std::snprintf(address, sizeof address, "0x%08jX", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(&id)));
  EXPECT_EQ(Trace(), std::string("0.000s ++ PTOpen(, ") + address +
                         ")\n"
                         "  returning DeviceID: 1\n"
                         "  0.000s 0:STATUS_NOERROR\n");
  const IniFile record = Record();
  // The id was 0 before the call, so the 1 in the W section shows that an open writes this section
  // after its body. The W section of a connect, in contrast, holds the value from before the call.
  EXPECT_EQ(record.at("PassThruOpen-W").at("pDeviceID"), "1");
  EXPECT_EQ(record.at("PassThruOpen-R").at("retval"), "0");
  EXPECT_EQ(record.at("PassThruOpen-R").at("pDeviceID"), "1");
}

TEST_F(CallTraceTest, ConnectLineFlagsAndReturnedChannel) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  // The clock counts milliseconds: 1250 is traced as 1.250s.
  clock.Advance(1250);
  // One answer for each connect: the status, then the channel id that the call hands back.
  carriage.answers = {PayloadBuilder().U32(STATUS_NOERROR).U32(3), PayloadBuilder().U32(STATUS_NOERROR).U32(4)};
  PT_ULONG channel = 99;
  ASSERT_EQ(PassThruConnect(1, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
  ASSERT_EQ(PassThruConnect(1, CAN, CAN_29BIT_ID, 250000, &channel), STATUS_NOERROR);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("1.250s ++ PTConnect(1, 6:ISO15765, 0x00000000, 500000, " + Address(&channel) +
                       ")\n"
                       "  returning ChannelID: 3\n"
                       "  1.250s 0:STATUS_NOERROR\n"
                       "1.250s ++ PTConnect(1, 5:CAN, 0x00000100, 250000, " +
                       Address(&channel) +
                       ")\n"
                       "  Flags: 8:CAN_29BIT_ID\n"
                       "  returning ChannelID: 4\n"),
            std::string::npos)
      << trace;
  // Both connects have moved the counter on by now, so the first one's sections carry the current
  // count minus 2 and the second one's the count minus 1.
  const uint32_t first = RecordCounters().Connect - 2;
  const IniFile record = Record();
  const auto& w = record.at("PassThruConnect-W" + std::to_string(first));
  EXPECT_EQ(w.at("ProtocolID"), "6");
  EXPECT_EQ(w.at("BaudRate"), "500000");
  EXPECT_EQ(w.at("pChannelID"), "99") << "the value before the call";
  EXPECT_EQ(record.at("PassThruConnect-R" + std::to_string(first)).at("pChannelID"), "3");
  // The record writes flags as a decimal number, 0x100 as 256, while the trace prints the hex
  // value and names the set bit by its position, 8:CAN_29BIT_ID.
  EXPECT_EQ(record.at("PassThruConnect-R" + std::to_string(first + 1)).at("Flags"), "256");

  // A refused call still uses up a number and writes its W section, here the third one after the
  // two connects.
  ASSERT_EQ(PassThruConnect(1, CAN, 0, 500000, nullptr), ERR_NULL_PARAMETER);
  EXPECT_NE(Trace().find("  pChannelID was NULL\n"), std::string::npos);
  EXPECT_EQ(Record().at("PassThruConnect-W" + std::to_string(first + 2)).at("pChannelID"), "")
      << "a NULL pointer is recorded empty";
}

// A timeout or an empty buffer is an ordinary outcome of a read, so its result line has no quoted
// text and costs no second exchange. Other failures fetch the text. An answer that itself reports
// no error leaves the quotes empty, as the last case shows.
TEST_F(CallTraceTest, ResultLineFetchesTheErrorTextOnlyForRealFailures) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  PASSTHRU_MSG messages[2] = {};
  PT_ULONG count = 2;
  struct Case {
    Bytes answer;
    Bytes error_answer;  // empty: no GetLastError exchange expected
    PT_LONG status;
    const char* result_line;
  };
  const Case cases[] = {
      {PayloadBuilder().U32(ERR_TIMEOUT).U32(0), {}, ERR_TIMEOUT, "  0.000s 9:ERR_TIMEOUT\n"},
      {PayloadBuilder().U32(ERR_BUFFER_EMPTY).U32(0), {}, ERR_BUFFER_EMPTY, "  0.000s 16:ERR_BUFFER_EMPTY\n"},
      {PayloadBuilder().U32(ERR_FAILED).U32(0), PayloadBuilder().U32(ERR_FAILED).Raw({'b', 'u', 's', ' ', 'o', 'f', 'f', 0}),
       ERR_FAILED, "  0.000s 7:ERR_FAILED 'Quillet Broken [bus off]'\n"},
      {PayloadBuilder().U32(ERR_FAILED).U32(0), StatusOnly(STATUS_NOERROR), ERR_FAILED, "  0.000s 7:ERR_FAILED ''\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    carriage.requests.clear();
    // The answers must match the exchanges one for one: first the reply to the read, then, only
    // where the case expects it, the reply to the request for the error text.
    carriage.answers = {cases[i].answer};
    if (!cases[i].error_answer.empty()) carriage.answers.push_back(cases[i].error_answer);
    // The call writes the number of messages it read into count, so each case has to set it again.
    count = 2;
    EXPECT_EQ(PassThruReadMsgs(1, messages, &count, 100), cases[i].status) << "case " << i;
    const size_t exchanges = cases[i].error_answer.empty() ? 1 : 2;
    ASSERT_EQ(carriage.requests.size(), exchanges) << "case " << i;
    if (exchanges == 2) {
      // The second request is the single byte 13, the GetLastError exchange that error_answer
      // replies to.
      EXPECT_EQ(carriage.requests[1], Bytes{13}) << "case " << i;
    }
    const std::string trace = Trace();
    // The trace keeps growing from case to case, so only its end is compared.
    EXPECT_EQ(trace.substr(trace.size() - std::strlen(cases[i].result_line)), cases[i].result_line) << "case " << i;
  }
}

TEST_F(CallTraceTest, FailedCallWithTheDeviceClosedAsksTheVciNothing) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  ASSERT_EQ(PassThruClose(1), STATUS_NOERROR);
  PT_ULONG channel = 0;
  // The channel keeps the caller's 0, and the line that returns the id is traced even though the
  // call failed. With no device open there is nobody to ask, so the quotes of the result line stay
  // empty.
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(carriage.requests.empty());
  const std::string trace = Trace();
  EXPECT_NE(trace.find("0.000s -- PTClose(1)\n  0.000s 0:STATUS_NOERROR\n"), std::string::npos) << trace;
  const std::string ending = "  returning ChannelID: 0\n  0.000s 8:ERR_DEVICE_NOT_CONNECTED ''\n";
  EXPECT_EQ(trace.substr(trace.size() - ending.size()), ending);
  const IniFile record = Record();
  EXPECT_EQ(record.at("PassThruClose-W").at("DeviceID"), "1");
  EXPECT_EQ(record.at("PassThruClose-R").at("retval"), "0");
}

// The VCI that the carriage lost has already cost the call its silence:
// the result line and PassThruGetLastError give the library's reason
// without waiting for it a second time, until a later call reaches it.
TEST_F(CallTraceTest, CallThatLostTheVciIsExplainedWithoutAskingIt) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  const std::string reason = "no answer from the VCI within 1 s";
  // The first pass breaks the sending half of an exchange and the second the receiving half. Each
  // pass sets both statuses, so the failure of the first does not carry over into the second.
  for (bool fail_send : {true, false}) {
    SCOPED_TRACE(fail_send ? "send fails" : "receive fails");
    carriage.requests.clear();
    carriage.send_status = fail_send ? 0x71 : 0;
    carriage.receive_status = fail_send ? 0 : 0x71;
    PASSTHRU_MSG message{};
    PT_ULONG count = 1;
    EXPECT_EQ(PassThruReadMsgs(1, &message, &count, 100), ERR_DEVICE_NOT_CONNECTED);
    // The request that could not be sent is counted too, so both passes expect exactly one.
    EXPECT_EQ(carriage.requests.size(), 1u) << "no GetLastError exchange";
    const std::string ending = "  read 0 of 1 messages\n";
    const std::string trace = Trace();
    EXPECT_NE(trace.find(ending), std::string::npos) << trace;
    const std::string result = "  0.000s 8:ERR_DEVICE_NOT_CONNECTED '" + reason + "'\n";
    EXPECT_EQ(trace.substr(trace.size() - result.size()), result);
    char text[80] = {};
    EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
    EXPECT_EQ(std::string(text), reason);
    EXPECT_EQ(carriage.requests.size(), 1u) << "answered by the library";
  }
  // The VCI answering with that status itself is asked for its text.
  carriage.requests.clear();
  carriage.send_status = 0;
  carriage.receive_status = 0;
  // The exchange itself works again and the error now comes inside the answer. The same status 8
  // therefore leads to a second exchange, with the VCI's own text in the result line, where above
  // it led to none.
  carriage.answers = {StatusOnly(ERR_DEVICE_NOT_CONNECTED),
                      PayloadBuilder().U32(ERR_FAILED).Raw({'n', 'o', ' ', 'b', 'u', 's', 0})};
  PT_ULONG channel = 0;
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(carriage.requests.size(), 2u);
  EXPECT_EQ(carriage.requests[1], Bytes{13});
  const std::string result = "  0.000s 8:ERR_DEVICE_NOT_CONNECTED 'Quillet Broken [no bus]'\n";
  EXPECT_EQ(Trace().substr(Trace().size() - result.size()), result);
}

// A text of any length goes into the file whole; the ring keeps its start.
TEST_F(CallTraceTest, LongTextsAreWrittenWhole) {
  // Must stay longer than kTraceTextMax, or the check on the ring would not show that the text is
  // cut.
  const std::wstring long_text(70000, L'w');
  // With tracing off there is no file to write to, so TracePrint's text goes into the ring, which
  // cuts it to kTraceTextMax characters.
  ASSERT_EQ(Open(false), STATUS_NOERROR);
  TracePrint(L"%s", long_text.c_str());
  EXPECT_EQ(TakePendingTrace(), std::wstring(kTraceTextMax, L'w'));
  ASSERT_EQ(Open(true), STATUS_NOERROR);
  EXPECT_EQ(PassThruNSTDWriteToLogW(long_text.c_str()), STATUS_NOERROR);
  // Both lengths are beyond 65535, the largest number 16 bits can hold. A length kept in 16 bits
  // would turn 65536 into 0 and 70000 into 4464, and the searches below would fail.
  EXPECT_EQ(PassThruNSTDWriteToLogA(std::string(65536, 'a').c_str()), STATUS_NOERROR);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("0.000s ** '" + std::string(70000, 'w') + "'\n"), std::string::npos);
  EXPECT_NE(trace.find("0.000s ** '" + std::string(65536, 'a') + "'\n"), std::string::npos);
}

TEST_F(CallTraceTest, ReadsAndWritesAreNumberedAndRecordTheirFirstMessage) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  // Taken before the calls, because a call's W and R sections both carry the count from before the
  // call moved it on.
  const uint32_t reads = RecordCounters().Read;
  const uint32_t writes = RecordCounters().Write;
  // The message has RxStatus 0x100, TxFlags 0, a timestamp of 2500000 microseconds, four data
  // bytes and an ExtraDataIndex of 3. The second answer is an empty read.
  carriage.answers = {
      PayloadBuilder().U32(STATUS_NOERROR).U32(1).Message(ISO15765, 0x100, 0, 2500000, {1, 2, 0x0A, 4}, 3),
      PayloadBuilder().U32(ERR_BUFFER_EMPTY).U32(0),
  };
  PASSTHRU_MSG received[4] = {};
  PT_ULONG count = 4;
  ASSERT_EQ(PassThruReadMsgs(1, received, &count, 100), STATUS_NOERROR);
  // The first read has set count to 1, so it must be raised to the size of the array again.
  count = 4;
  ASSERT_EQ(PassThruReadMsgs(1, received, &count, 0), ERR_BUFFER_EMPTY);

  const std::string trace = Trace();
  // The timestamp is printed in seconds, 2500000 as 2.500000s. Only the bytes before
  // ExtraDataIndex count as actual data, 3 of the 4, and those from the index on stand in
  // brackets: [04].
  EXPECT_NE(trace.find("0.000s << PTReadMsgs(1, " + Address(received) + ", " + Address(&count) +
                       ", 100)\n"
                       "  read 1 of 4 messages\n"
                       "  Msg[ 0] 2.500000s. 6:ISO15765. Actual data 3 of 4 bytes. TxF=0x00000000 RxS=0x00000100\n"
                       "  RxStatus: 8:CAN_29BIT_ID\n"
                       "  \\__ 01 02 0a [04]\n"
                       "  0.000s 0:STATUS_NOERROR\n"),
            std::string::npos)
      << trace;

  IniFile record = Record();
  const std::string r0 = "PassThruReadMsgs-R" + std::to_string(reads);
  ASSERT_TRUE(record.count("PassThruReadMsgs-W" + std::to_string(reads)));
  ASSERT_TRUE(record.count("PassThruReadMsgs-W" + std::to_string(reads + 1)));
  ASSERT_TRUE(record.count("PassThruReadMsgs-R" + std::to_string(reads + 1)));
  // The W section has the room the caller offered, 4, and the R section below the number of
  // messages read, 1.
  EXPECT_EQ(record.at("PassThruReadMsgs-W" + std::to_string(reads)).at("pNumMsgs"), "4");
  EXPECT_EQ(record.at("PassThruReadMsgs-W" + std::to_string(reads + 1)).at("Timeout"), "0");
  EXPECT_EQ(record.at(r0).at("pNumMsgs"), "1");
  EXPECT_EQ(record.at(r0).at("pMsg->RxStatus"), "256");
  EXPECT_EQ(record.at(r0).at("pMsg->Timestamp"), "2500000");
  EXPECT_EQ(record.at(r0).at("pMsg->ExtraDataIndex"), "3");
  // The record lists all four bytes alike, without the trace's brackets around the extra one.
  EXPECT_EQ(record.at(r0).at("pMsg->pData"), "[ 0x01  0x02  0x0A  0x04 ]");
  // ERR_BUFFER_EMPTY as a number; the result line in the trace gives number and name together.
  EXPECT_EQ(record.at("PassThruReadMsgs-R" + std::to_string(reads + 1)).at("retval"), "16");

  // The flag 0x40 is bit 6, which the trace below names as 6:ISO15765_FRAME_PAD.
  PASSTHRU_MSG sent = MakeMessage(ISO15765, {0x01, 0x02, 0x0A}, 0x40);
  carriage.answers = {PayloadBuilder().U32(STATUS_NOERROR).U32(1)};
  count = 1;
  ASSERT_EQ(PassThruWriteMsgs(2, &sent, &count, 50), STATUS_NOERROR);
  EXPECT_NE(Trace().find("0.000s >> PTWriteMsgs(2, " + Address(&sent) + ", " + Address(&count) +
                         ", 50)\n"
                         "  Msg[ 0] 6:ISO15765. 3 bytes. TxF=0x00000040\n"
                         "  TxFlags: 6:ISO15765_FRAME_PAD\n"
                         "  \\__ 01 02 0a\n"
                         "  sent 1 of 1 messages\n"),
            std::string::npos);
  record = Record();
  EXPECT_EQ(record.at("PassThruWriteMsgs-W" + std::to_string(writes)).at("pMsg->pData"), "[ 0x01  0x02  0x0A ]");
  EXPECT_EQ(record.at("PassThruWriteMsgs-R" + std::to_string(writes)).at("pNumMsgs"), "1");
  EXPECT_EQ(RecordCounters().Write, writes + 1);
}

// The read is refused for its null pointers, yet it still leaves a numbered R section with every
// key in it.
TEST_F(CallTraceTest, ReadWithoutArraysRecordsEmptyValues) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  const uint32_t reads = RecordCounters().Read;
  EXPECT_EQ(PassThruReadMsgs(1, nullptr, nullptr, 100), ERR_NULL_PARAMETER);
  EXPECT_NE(Trace().find("  Msg is NULL\n"), std::string::npos);
  const IniFile record = Record();
  // Stops the test with the record's text in the message; the at() below would only throw if the
  // section were absent.
  ASSERT_TRUE(record.count("PassThruReadMsgs-R" + std::to_string(reads))) << ReadFileText(LogPath(RecordName()));
  const auto& r = record.at("PassThruReadMsgs-R" + std::to_string(reads));
  EXPECT_EQ(r.at("retval"), "4");
  for (const char* key : {"pNumMsgs", "pMsg->ProtocolID", "pMsg->DataSize", "pMsg->pData"}) {
    // at() throws for a key that is absent, so this asks for a key that is there with an empty
    // value.
    EXPECT_EQ(r.at(key), "") << key;
  }
}

TEST_F(CallTraceTest, LinesOfTheOtherCalls) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  PASSTHRU_MSG mask = MakeMessage(ISO15765, {0xFF, 0xFF});
  PASSTHRU_MSG periodic = MakeMessage(CAN, {0x3E});
  PT_ULONG id = 0;
  char firmware[80], dll[80], api[80], error[80];
  // ReadVersion reports this text from the device state; its case below queues no answer.
  std::strcpy(TheDeviceState().Identity.FirmwareVersion, "3.2");
  char addresses[80];
  std::snprintf(addresses, sizeof addresses, "0x%08jX, 0x%08jX",
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(&periodic)),
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(&id)));
  struct Case {
    Bytes answer;
    std::function<PT_LONG()> call;
    std::string lines;
  };
  // Each case has the exact text of one call, from the call line to the result. Voltages are given
  // in millivolts and traced in volts, 12500 as 12.500000, and the two special values print as
  // signed numbers, -2 and -1. The GetLastError cases end in a status without a time. An empty
  // answer means that the case queues none.
  const Case cases[] = {
      {PayloadBuilder().U32(STATUS_NOERROR).U32(9),
       [&] { return PassThruStartMsgFilter(2, PASS_FILTER, &mask, &mask, nullptr, &id); },
       "0.000s ++ PTStartMsgFilter(2, 1:PASS_FILTER, " + Address(&mask) + ", " + Address(&mask) + ", 0x00000000, " +
           Address(&id) +
           ")\n"
       "  Mask[ 0] 6:ISO15765. 2 bytes. TxF=0x00000000\n  \\__ ff ff\n"
       "  Pattern[ 0] 6:ISO15765. 2 bytes. TxF=0x00000000\n  \\__ ff ff\n"
       "  FlowControl is NULL\n  returning FilterID: 9\n  0.000s 0:STATUS_NOERROR\n"},
      {PayloadBuilder().U32(STATUS_NOERROR), [&] { return PassThruDisconnect(3); },
       "0.000s -- PTDisconnect(3)\n  0.000s 0:STATUS_NOERROR\n"},
      {PayloadBuilder().U32(STATUS_NOERROR), [&] { return PassThruStopMsgFilter(2, 9); },
       "0.000s -- PTStopMsgFilter(2, 9)\n  0.000s 0:STATUS_NOERROR\n"},
      {PayloadBuilder().U32(STATUS_NOERROR).U32(4), [&] { return PassThruStartPeriodicMsg(2, &periodic, &id, 100); },
       std::string("0.000s ++ PTStartPeriodicMsg(2, ") + addresses +
           ", 100)\n  Msg[ 0] 5:CAN. 1 bytes. TxF=0x00000000\n  \\__ 3e\n"
           "  returning PeriodicID: 4\n  0.000s 0:STATUS_NOERROR\n"},
      {PayloadBuilder().U32(STATUS_NOERROR), [&] { return PassThruStopPeriodicMsg(2, 4); },
       "0.000s -- PTStopPeriodicMsg(2, 4)\n  0.000s 0:STATUS_NOERROR\n"},
      {PayloadBuilder().U32(STATUS_NOERROR), [&] { return PassThruSetProgrammingVoltage(1, 15, 12500); },
       "0.000s ** PTSetProgrammingVoltage(1, 15, 12500)\n  Pin 15 at 12.500000 Volts\n  0.000s 0:STATUS_NOERROR\n"},
      {PayloadBuilder().U32(STATUS_NOERROR), [&] { return PassThruSetProgrammingVoltage(1, 15, SHORT_TO_GROUND); },
       "0.000s ** PTSetProgrammingVoltage(1, 15, -2)\n  Pin 15 short to ground\n  0.000s 0:STATUS_NOERROR\n"},
      {PayloadBuilder().U32(STATUS_NOERROR), [&] { return PassThruSetProgrammingVoltage(1, 15, VOLTAGE_OFF); },
       "0.000s ** PTSetProgrammingVoltage(1, 15, -1)\n  Pin 15 remove voltage\n  0.000s 0:STATUS_NOERROR\n"},
      {{}, [&] { return PassThruReadVersion(1, firmware, dll, api); },
       "0.000s ** PTReadVersion(1, " + Address(firmware) + ", " + Address(dll) + ", " + Address(api) +
           ")\n"
       "  Firmware: 3.2\n  DLL:      21.1.8\n  API:      04.04\n  0.000s 0:STATUS_NOERROR\n"},
      {PayloadBuilder().U32(ERR_FAILED).Raw({'x', 0}), [&] { return PassThruGetLastError(error); },
       "0.000s ** PTGetLastError(" + Address(error) + ")\n  Quillet Broken [x]\n  7:ERR_FAILED\n"},
      {{}, [&] { return PassThruGetLastError(nullptr); },
       "0.000s ** PTGetLastError(0x00000000)\n  pErrorDescription is NULL\n  4:ERR_NULL_PARAMETER\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Clearing keeps an answer that one case left unused from being taken by the next.
    carriage.answers.clear();
    if (!cases[i].answer.empty()) carriage.answers.push_back(cases[i].answer);
    // Remembers where this case's text begins, so that it can be compared whole and a stray extra
    // line would fail the test.
    const size_t before = Trace().size();
    cases[i].call();
    EXPECT_EQ(Trace().substr(before), cases[i].lines) << "case " << i;
  }
}

TEST_F(CallTraceTest, SetConfigSectionCarriesTheWriteCountAndIsOverwritten) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  PASSTHRU_MSG sent = MakeMessage(CAN, {1});
  // Three writes move the count on first, so the section name below is tested with a count that
  // has changed since the open.
  for (int i = 0; i < 3; ++i) {
    carriage.answers.push_back(PayloadBuilder().U32(STATUS_NOERROR).U32(1));
    PT_ULONG count = 1;
    ASSERT_EQ(PassThruWriteMsgs(1, &sent, &count, 0), STATUS_NOERROR);
  }
  // A SET_CONFIG borrows the write count for its name and does not move it on. Two of them with no
  // write in between therefore share one section, and the later one wins.
  const std::string section = "PassThruIoctl-SET_CONFIG-W" + std::to_string(RecordCounters().Write);
  SCONFIG config[] = {{LOOPBACK, 1}};
  SCONFIG_LIST list{1, config};
  // The first two answers are for the two SET_CONFIG calls. The third is for the error text that
  // the failing second call asks for.
  carriage.answers = {StatusOnly(STATUS_NOERROR), StatusOnly(ERR_INVALID_PROTOCOL_ID), Bytes{0, 0, 0, 0, 0}};
  ASSERT_EQ(PassThruIoctl(1, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
  EXPECT_EQ(Record().at(section).at("ChannelID"), "1");
  ASSERT_EQ(PassThruIoctl(7, SET_CONFIG, &list, nullptr), ERR_INVALID_PROTOCOL_ID);
  const IniFile record = Record();
  EXPECT_EQ(record.at(section).at("ChannelID"), "7") << "the second SET_CONFIG overwrites the first";
  EXPECT_EQ(record.at(section).at("IoctlID"), "2");
  EXPECT_EQ(record.at(section).at("pInput"), "[]");
  EXPECT_NE(Trace().find("0.000s ** PTIoctl(7, 2:SET_CONFIG, " + Address(&list) + ", 0x00000000)\n"
                         "  1 parameter(s) at 0x00000000:\n"
                         "    3:LOOPBACK = 1\n"),
            std::string::npos);
}

TEST_F(CallTraceTest, IoctlOutputsAreDumpedAfterTheBody) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  PT_ULONG volts = 0;
  // The battery voltage comes in millivolts: 12345 is traced as 12.345000 Volts. It is known only
  // after the body, so its line stands between the call line and the result.
  carriage.answers = {PayloadBuilder().U32(STATUS_NOERROR).U32(12345)};
  ASSERT_EQ(PassThruIoctl(1, READ_VBATT, nullptr, &volts), STATUS_NOERROR);
  EXPECT_NE(Trace().find("0.000s ** PTIoctl(1, 3:READ_VBATT, 0x00000000, " + Address(&volts) + ")\n"
                         "  12.345000 Volts\n"
                         "  0.000s 0:STATUS_NOERROR\n"),
            std::string::npos)
      << Trace();
  // The trace has a name for 32768, SW_CAN_HS, but the call refuses it all the same: a name in the
  // trace does not mean that the ioctl is served.
  EXPECT_EQ(PassThruIoctl(1, 0x8000, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
  EXPECT_NE(Trace().find("0.000s ** PTIoctl(1, 32768:SW_CAN_HS, 0x00000000, 0x00000000)\n"
                         "  0.000s 15:ERR_INVALID_IOCTL_ID ''\n"),
            std::string::npos);
}

TEST_F(CallTraceTest, SecondOpenClosesIntoThePreviousRecordAndEmptiesTheTrace) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  const std::string first_record = RecordName();
  // The record's file name is made from this time in seconds, so the second open gets a name of
  // its own.
  record_time += 5;
  // Opening while the device is still open closes it first. That close is recorded before the new
  // record starts, so its sections belong to the first file.
  ASSERT_EQ(Open(), STATUS_NOERROR);
  EXPECT_NE(RecordName(), first_record);
  bool ok = false;
  const IniFile first = ReadIniWithConfigParser(LogPath(first_record), ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(first.at("PassThruClose-W").at("DeviceID"), "1");
  EXPECT_EQ(first.at("PassThruClose-R").at("retval"), "0");
  const IniFile second = Record();
  // The new record must begin with the open and hold nothing of the close.
  EXPECT_EQ(second.count("PassThruClose-W"), 0u);
  EXPECT_EQ(second.count("PassThruOpen-R"), 1u);
  const std::string trace = Trace();
  EXPECT_EQ(trace.find("PTClose"), std::string::npos) << "the close's lines went with the emptied file";
  // rfind with position 0 can match only at the very start, so this asks whether the trace begins
  // with the open's line.
  EXPECT_EQ(trace.rfind("0.000s ++ PTOpen(*NULL*, 0x", 0), 0u) << trace;
}

TEST_F(CallTraceTest, PendingRingTextStandsAtTheTopOfTheNextTrace) {
  ASSERT_EQ(Open(false), STATUS_NOERROR);
  // With tracing off this is kept in the ring until a traced open writes it out. It has no line
  // end, so the open's first line follows on directly.
  TracePrint(L"Multi-threading error");
  // Unlike TracePrint, this export drops its text while tracing is off: nothing of it stands
  // between the held text and the open's line.
  EXPECT_EQ(PassThruNSTDWriteToLogW(L"not traced"), STATUS_NOERROR);
  ASSERT_EQ(Open(true), STATUS_NOERROR);
  EXPECT_EQ(Trace().rfind("Multi-threading error0.000s ++ PTOpen(", 0), 0u) << Trace();
}

TEST_F(CallTraceTest, TracingOffWritesNothing) {
  ASSERT_EQ(Open(false), STATUS_NOERROR);
  carriage.answers = {PayloadBuilder().U32(ERR_FAILED).U32(0)};
  PT_ULONG count = 1;
  PASSTHRU_MSG message{};
  EXPECT_EQ(PassThruReadMsgs(1, &message, &count, 0), ERR_FAILED);
  // The same ERR_FAILED takes a second exchange when tracing is on, because the text is wanted
  // only for the result line.
  EXPECT_EQ(carriage.requests.size(), 1u) << "no error text fetched";
  EXPECT_EQ(PassThruNSTDWriteToLogA("quiet"), STATUS_NOERROR);
  // Neither a trace nor a record file may appear in the log folder, and the ring checked below
  // must be empty as well.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  EXPECT_EQ(TakePendingTrace(), L"");
}

TEST_F(CallTraceTest, ExtensionsTraceTheirLines) {
  ASSERT_EQ(Open(), STATUS_NOERROR);
  clock.Advance(2000);
  // The two bytes C3 A9 are one character in UTF-8, and the trace must give them back unchanged.
  // The wide text below has the same character as U+00E9 and ends up as the same two bytes.
  EXPECT_EQ(PassThruNSTDWriteToLogA("caf\xC3\xA9"), STATUS_NOERROR);
  EXPECT_EQ(PassThruNSTDWriteToLogW(L"wide \u00E9"), STATUS_NOERROR);
  EXPECT_EQ(PassThruNSTDSaveLog(nullptr), STATUS_NOERROR);
  char serial[32] = {}, version[32] = {}, date[32] = {}, device[32] = {}, mac[32] = {};
  // One character is enough to show where the serial number is printed.
  TheDeviceState().Identity.SerialNumber[0] = 'S';
  // The last argument is null and its line is still traced, with nothing after the label. This
  // call has no line of its own before the fields, only the result after them.
  EXPECT_EQ(PassThruNSTDFlashInfo(serial, version, date, device, mac, nullptr), STATUS_NOERROR);
  // Cuts off the lines of the open, so the comparison covers the rest of the trace whole.
  EXPECT_EQ(Trace().substr(Trace().find("2.000s ** 'caf")),
            "2.000s ** 'caf\xC3\xA9'\n"
            "2.000s ** 'wide \xC3\xA9'\n"
            "2.000s ++ PTSaveLog(*NULL*)\n"
            "  2.000s 0:STATUS_NOERROR\n"
            "  SerialNumber:    S\n"
            "  VersionSoftware: \n"
            "  DateTime:        \n"
            "  Device:          \n"
            "  MacAddress:      \n"
            "  MacVer:          \n"
            "  2.000s 0:STATUS_NOERROR\n");
  // The clock is now 2.5 s past the open, so the 0.000s below can come only from a restart of the
  // trace's time.
  clock.Advance(500);
  EXPECT_EQ(PassThruNSTDLoadLibrary("x"), STATUS_NOERROR);
  // Compares the whole file: the lines of all the calls before must be gone.
  EXPECT_EQ(Trace(), "0.000s ++ PTLoadLibrary(test)\n") << "the file starts again and the clock with it";
}

}  // namespace
}  // namespace tarvik::testing
