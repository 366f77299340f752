// J2534 names, their range rules, and the dumps of flags, messages, byte
// arrays and configuration lists as the trace prints them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "driver/api/j2534_names.h"
#include "driver/api/message_dump.h"
#include "driver/api/trace_printer.h"
#include "tests/support/recording_carriage.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/trace_support.h"

namespace tarvik::testing {
namespace {

// Checks the exact text that the J2534 naming functions and dumps produce. The first two tests run
// tables of inputs straight through DescribeValue and BitName. The DumpTest cases call a dump and
// read its output back through Printed, which also empties the ring, so each expectation covers
// only what was printed since the last read. One test sends its dump to a file instead, because
// its line is longer than the ring keeps.
TEST(J2534Names, DescribeValueNamesListedValuesAndClassifiesTheRest) {
  struct Case {
    uint32_t value;
    NameTable table;
    const wchar_t* expected;
  };
  // The same number can fall into different classes, because each table has its own ranges.
  // 0x10000 is ?J2534-2? as a status but ?vendor? as a protocol, and 6 is ISO15765 as a protocol
  // but ?ioctl? as an ioctl. Several rows sit on either side of a limit, such as 0xFFFF and
  // 0x10000 for statuses. The number in front is decimal, so 0x8009 comes out as 32777.
  const Case cases[] = {
      {0x10, NameTable::kStatus, L"16:ERR_BUFFER_EMPTY"},
      {26, NameTable::kStatus, L"26:ERR_INVALID_DEVICE_ID"},
      {27, NameTable::kStatus, L"27:?J2534-1?"},
      {0xFFFF, NameTable::kStatus, L"65535:?J2534-1?"},
      {0x10000, NameTable::kStatus, L"65536:?J2534-2?"},
      {6, NameTable::kProtocol, L"6:ISO15765"},
      {0x8009, NameTable::kProtocol, L"32777:GM_UART_PS"},
      {0x8004, NameTable::kProtocol, L"32772:?J2534-2?"},
      {0, NameTable::kProtocol, L"0:?protocol?"},
      {11, NameTable::kProtocol, L"11:?SAE?"},
      {0x10000, NameTable::kProtocol, L"65536:?vendor?"},
      {6, NameTable::kIoctl, L"6:?ioctl?"},
      {14, NameTable::kIoctl, L"14:READ_PROG_VOLTAGE"},
      {15, NameTable::kIoctl, L"15:?SAE?"},
      {0x8003, NameTable::kIoctl, L"32771:BECOME_MASTER"},
      {2, NameTable::kParameter, L"2:?param?"},
      {37, NameTable::kParameter, L"37:ISO15765_WFT_MAX"},
      {38, NameTable::kParameter, L"38:?SAE?"},
      {0x8027, NameTable::kParameter, L"32807:INPUT_RANGE_HIGH"},
      {0x8002, NameTable::kParameter, L"32770:?J2534-2?"},
      {3, NameTable::kFilterType, L"3:FLOW_CONTROL_FILTER"},
      {0, NameTable::kFilterType, L"0:?filter?"},
      {4, NameTable::kFilterType, L"4:?SAE?"},
      {0xFFFFFFFF, NameTable::kFilterType, L"4294967295:?vendor?"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(DescribeValue(cases[i].value, cases[i].table), cases[i].expected) << "case " << i;
  }
}

TEST(J2534Names, BitNamesFollowTheirTablesRanges) {
  struct Case {
    uint32_t bit;
    BitTable table;
    const wchar_t* expected;
  };
  // The first field is a mask with one bit set, not a bit number. A name depends on the table:
  // 0x40 is ISO15765_FRAME_PAD in the transmit flags but ?SAE? in the receive status. For the
  // receive status, 0x800000 and 0x01000000 are neighbouring bits on either side of the vendor
  // limit.
  const Case cases[] = {
      {0x100, BitTable::kConnectFlags, L"CAN_29BIT_ID"},
      {0x1000, BitTable::kConnectFlags, L"ISO9141_K_LINE_ONLY"},
      {0x2000, BitTable::kConnectFlags, L"?SAE?"},
      {0x400, BitTable::kConnectFlags, L"?cflag?"},
      {0x10000, BitTable::kConnectFlags, L"?J2534-2?"},
      {0x80000000, BitTable::kConnectFlags, L"?vendor?"},
      {0x20, BitTable::kRxStatus, L"?SAE?"},
      {0x40, BitTable::kRxStatus, L"?SAE?"},
      {0x100, BitTable::kRxStatus, L"CAN_29BIT_ID"},
      {0x200, BitTable::kRxStatus, L"?SAE?"},
      {0x01000000, BitTable::kRxStatus, L"?vendor?"},
      {0x800000, BitTable::kRxStatus, L"?J2534-2?"},
      {0x40, BitTable::kTxFlags, L"ISO15765_FRAME_PAD"},
      {0x01, BitTable::kTxFlags, L"?SAE?"},
      {0x400000, BitTable::kTxFlags, L"SCI_MODE"},
      {0x200000, BitTable::kTxFlags, L"?J2534-2?"},
      {0x8000, BitTable::kTxFlags, L"?SAE?"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // BitName's result is compared as characters; EXPECT_EQ on two wide C strings would compare
    // their addresses.
    EXPECT_STREQ(BitName(cases[i].bit, cases[i].table), cases[i].expected) << "case " << i;
  }
}

// The dumps print through the trace printer; with no file open they land
// in the ring, where the test reads them.
class DumpTest : public ::testing::Test {
 protected:
  // The file is detached first so that output goes to the ring, then text left by earlier tests is
  // thrown away. The exact comparisons below would fail on leftovers.
  void SetUp() override {
    DetachTraceFile();
    TakePendingTrace();
  }
  static std::wstring Printed() { return TakePendingTrace(); }
};

TEST_F(DumpTest, BitLinesListEverySetBitFromBitZeroUpward) {
  // A value of zero prints nothing at all, not even the label.
  DumpBits(L"  Flags:", 0, BitTable::kConnectFlags);
  EXPECT_EQ(Printed(), L"");
  DumpBits(L"  Flags:", 0x100, BitTable::kConnectFlags);
  EXPECT_EQ(Printed(), L"  Flags: 8:CAN_29BIT_ID\n");
  // 0x01000220 is 0x01000000 + 0x200 + 0x20, so bits 24, 9 and 5 are set, and they are listed
  // lowest first on one line.
  DumpBits(L"  RxStatus:", 0x01000220, BitTable::kRxStatus);
  EXPECT_EQ(Printed(), L"  RxStatus: 5:?SAE? 9:?SAE? 24:?vendor?\n");
}

TEST_F(DumpTest, SentMessageShowsItsFlagsAndData) {
  // The 0x40 passed last becomes TxFlags, which the header shows in hexadecimal and the next line
  // as bit 6.
  const PASSTHRU_MSG sent = MakeMessage(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E}, 0x40);
  DumpOneMsg(L"Msg", &sent, MessageForm::kSent);
  EXPECT_EQ(Printed(),
            L"  Msg[ 0] 6:ISO15765. 5 bytes. TxF=0x00000040\n"
            L"  TxFlags: 6:ISO15765_FRAME_PAD\n"
            L"  \\__ 00 00 07 e0 3e\n");
  const PASSTHRU_MSG plain = MakeMessage(CAN, {});
  DumpOneMsg(L"Mask", &plain, MessageForm::kSent);
  EXPECT_EQ(Printed(), L"  Mask[ 0] 5:CAN. 0 bytes. TxF=0x00000000\n") << "no flags line and no data line";
  DumpOneMsg(L"FlowControl", nullptr, MessageForm::kSent);
  EXPECT_EQ(Printed(), L"  FlowControl is NULL\n");
}

TEST_F(DumpTest, ReceivedMessagesBracketTheExtraData) {
  PASSTHRU_MSG messages[2] = {MakeMessage(ISO15765, {1, 2, 3, 4, 5}), MakeMessage(0x8004, {0xAB})};
  // Bytes from ExtraDataIndex onward are bracketed: with index 3 of 5 bytes, 04 and 05 get
  // brackets and the header says 3 of 5. The second message has its index equal to its size of 1,
  // so nothing is bracketed.
  messages[0].ExtraDataIndex = 3;
  // Timestamps count microseconds, so 1500000 prints as 1.500000s.
  messages[0].Timestamp = 1500000;
  messages[0].RxStatus = 0x20;
  messages[1].ExtraDataIndex = 1;
  PT_ULONG count = 2;
  DumpMsgArray(L"Msg", messages, &count, MessageForm::kReceived);
  EXPECT_EQ(Printed(),
            L"  Msg[ 0] 1.500000s. 6:ISO15765. Actual data 3 of 5 bytes. TxF=0x00000000 RxS=0x00000020\n"
            L"  RxStatus: 5:?SAE?\n"
            L"  \\__ 01 02 03 [04] [05]\n"
            L"  Msg[ 1] 0.000000s. 32772:?J2534-2?. Actual data 1 of 1 bytes. TxF=0x00000000 RxS=0x00000000\n"
            L"  \\__ ab\n");
  // A null array and a null count are reported separately, each by a single line, and no message
  // is printed in either case.
  DumpMsgArray(L"Msg", nullptr, &count, MessageForm::kReceived);
  EXPECT_EQ(Printed(), L"  Msg is NULL\n");
  DumpMsgArray(L"Msg", messages, nullptr, MessageForm::kReceived);
  EXPECT_EQ(Printed(), L"  numMsgs is NULL\n");
}

TEST_F(DumpTest, DataLineStopsAtTheDataAreaWhateverDataSizeClaims) {
  // The file takes whole texts; the ring keeps 99 characters of each, so
  // open a file to see the whole line.
  ScratchDir folder;
  // The log folder must be redirected before OpenTraceFile runs, or Pass.log would not be created
  // in the scratch folder read below.
  LogFolderOverride override(folder.path());
  OpenTraceFile();
  PASSTHRU_MSG huge = MakeMessage(CAN, {});
  // The size claims about four billion bytes, far more than the message structure holds, so the
  // dump has to limit its loop to the data area.
  huge.DataSize = 0xFFFFFFFF;
  DumpOneMsg(L"Msg", &huge, MessageForm::kSent);
  DetachTraceFile();
  const std::string text = ReadFileText(folder.path() + "/Pass.log");
  const size_t data = text.find("  \\__");
  ASSERT_NE(data, std::string::npos);
  // The prefix takes 5 characters, each byte takes 3 (a space and two digits), and the newline
  // takes 1. A data area of 4128 bytes would give 5 + 12384 + 1 = 12390.
  EXPECT_EQ(text.size() - data, 5 + 3 * PASSTHRU_MSG_DATA_SIZE + 1);
}

TEST_F(DumpTest, ByteArraysShowCountAddressAndBytes) {
  unsigned char bytes[] = {0x33, 0x0A};
  SBYTE_ARRAY array{2, bytes};
  DumpSbyteArray(L"Input", &array);
  wchar_t header[64];
  // The array's address differs between runs, so the expected header is built here. %08jX pads to
  // at least eight digits and lets a longer address print in full.
  std::swprintf(header, std::size(header), L"  Input: 2 bytes at 0x%08jX\n",
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(bytes)));
  EXPECT_EQ(Printed(), std::wstring(header) + L"  \\__ 33 0a\n") << "the whole address, never its low 32 bits";

  SBYTE_ARRAY empty{0, bytes};
  DumpSbyteArray(L"Add", &empty);
  const std::wstring header_only = Printed();
  // Counting newlines avoids formatting the address a second time.
  EXPECT_EQ(std::count(header_only.begin(), header_only.end(), L'\n'), 1) << "only the header line";

  // A count of 4 with a null pointer must not lead to a read; the header is followed by a line
  // saying so.
  SBYTE_ARRAY no_bytes{4, nullptr};
  DumpSbyteArray(L"Delete", &no_bytes);
  EXPECT_EQ(Printed(), L"  Delete: 4 bytes at 0x00000000\n  Delete->BytePtr is NULL\n");
  DumpSbyteArray(L"Output", nullptr);
  EXPECT_EQ(Printed(), L"  Output is NULL\n");
}

TEST_F(DumpTest, ConfigListsNameEachParameter) {
  // Parameter 2 has no name in the table, and 0xFFFFFFFF prints as -1 because values are shown
  // signed.
  SCONFIG entries[] = {{DATA_RATE, 500000}, {2, 7}, {LOOPBACK, 0xFFFFFFFF}};
  SCONFIG_LIST list{3, entries};
  DumpConfigList(&list);
  EXPECT_EQ(Printed(),
            L"  3 parameter(s) at 0x00000000:\n"
            L"    1:DATA_RATE = 500000\n"
            L"    2:?param? = 7\n"
            L"    3:LOOPBACK = -1\n");
  // The count of 2 is still printed, but no entry is read through the null pointer.
  SCONFIG_LIST no_entries{2, nullptr};
  DumpConfigList(&no_entries);
  EXPECT_EQ(Printed(), L"  2 parameter(s) at 0x00000000:\n  pList->ConfigPtr is NULL\n");
  DumpConfigList(nullptr);
  EXPECT_EQ(Printed(), L"  pList is NULL\n");
}

}  // namespace
}  // namespace tarvik::testing
