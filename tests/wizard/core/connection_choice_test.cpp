// The connection page without widgets: what it shows for stored settings,
// what leaving it writes back, NEXT by the validity of the working copy,
// and the log switch saved the moment it is clicked.
#include <gtest/gtest.h>

#include "tests/wizard/core/flow_test_support.h"

namespace korvane {
namespace {

using testing::FlowTest;

// Drives ConnectionChoice alone, then through the page flow of FlowTest. ShowSettings loads stored
// settings into a working copy, clicks and edits change that copy, Shown tells what the page
// displays, and StoreSettings writes the copy back. The flow tests seed the registry with Store,
// start the flow and read the result with Stored. NEXT is enabled only while the working copy is
// valid, and the port and address reach the registry only with NEXT, while the log switch is saved
// at its click.
TEST(ConnectionChoice, ShowAndStoreRoundTrip) {
  const struct {
    const char* name;
    uint8_t connection;
    const char* com_port;
    const char* mac;
    bool usb;
    const char* com_text;
    const char* stored_port;
    const char* mac_text;
  } cases[] = {
      {"two digits", 0, "COM12", ":::::", true, "12", "COM12", ""},
      {"four digits keep three", 0, "COM1234", ":::::", true, "123", "COM123", ""},
      {"bare COM", 0, "COM", ":::::", true, "", "COM", ""},
      {"KL50 shows as Bluetooth", 1, "COM3", "00:11:22:33:44:55", false, "3", "COM3", "00:11:22:33:44:55"},
      {"Bluetooth", 2, "COM1", "AA:BB:CC:DD:EE:FF", false, "1", "COM1", "AA:BB:CC:DD:EE:FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDllConfig settings{"/w"};
    settings.Connection = c.connection;
    settings.ComPort = c.com_port;
    settings.Mac = c.mac;
    ConnectionChoice choice;
    choice.ShowSettings(settings);
    EXPECT_EQ(choice.Shown().usb_chosen, c.usb);
    EXPECT_EQ(choice.Shown().drivers_enabled, c.usb);
    EXPECT_EQ(choice.Shown().mac_enabled, !c.usb);
    EXPECT_EQ(choice.Shown().com_text, c.com_text);
    EXPECT_EQ(choice.Shown().mac_text, c.mac_text);  // "no address yet" shows as an empty edit
    TDllConfig left{"/w"};
    left.Connection = 9;
    choice.StoreSettings(left);
    EXPECT_EQ(left.Connection, c.connection);  // KL50 written back as long as no mark is clicked
    EXPECT_EQ(left.ComPort, c.stored_port);
    EXPECT_EQ(left.Mac, c.mac);
  }
}

// An address typed or pasted in any usual form is the address; other text
// is marked with the reason.
TEST(ConnectionChoice, AddressInTheUsualForms) {
  const char* kReason = "Enter 12 hexadecimal digits (0-9, A-F), for example 00:1A:7D:DA:71:13.";
  // Twelve hexadecimal digits are brought to upper case with colons, whatever separators were
  // typed. Blank text becomes the empty address ":::::", which is invalid but shows no reason.
  // Anything else is kept as typed, so the user can correct it, and shows the reason.
  const struct {
    const char* typed;
    const char* stored;
    bool valid;
    const char* problem;
  } cases[] = {
      {"001A7DDA7113", "00:1A:7D:DA:71:13", true, ""},
      {"00:1A:7D:DA:71:13", "00:1A:7D:DA:71:13", true, ""},
      {"00-1a-7d-da-71-13", "00:1A:7D:DA:71:13", true, ""},
      {" 00 1a 7d da 71 13 ", "00:1A:7D:DA:71:13", true, ""},
      {"", ":::::", false, ""},
      {"   ", ":::::", false, ""},
      {"00:1A:7D:DA:71:1G", "00:1A:7D:DA:71:1G", false, kReason},
      {"00:1A:7D:DA:71", "00:1A:7D:DA:71", false, kReason},
      {"001A7DDA71130", "001A7DDA71130", false, kReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TDllConfig settings{"/w"};
    settings.Connection = 2;
    settings.Mac = ":::::";
    ConnectionChoice choice;
    choice.ShowSettings(settings);
    choice.MacEditChanged(c.typed);
    EXPECT_EQ(choice.WorkingCopy().Mac, c.stored);
    EXPECT_EQ(choice.WorkingCopy().IsValid(), c.valid);
    EXPECT_EQ(choice.Shown().mac_problem, c.problem);
    choice.UsbRadioClick();  // no reason shown while USB is chosen
    EXPECT_EQ(choice.Shown().mac_problem, "");
  }
}

// Validity depends on the chosen connection: Bluetooth needs a complete address, USB a port
// number.
TEST(ConnectionChoice, NextFollowsTheWorkingCopy) {
  TDllConfig settings{"/w"};
  settings.Connection = 2;
  settings.ComPort = "COM4";
  settings.Mac = ":::::";
  ConnectionChoice choice;
  choice.ShowSettings(settings);
  EXPECT_FALSE(choice.WorkingCopy().IsValid());  // the default address is incomplete
  // Eleven digits, one short; the next edit has twelve characters but G is not hexadecimal.
  choice.MacEditChanged("00:11:22:33:44:5");
  EXPECT_FALSE(choice.WorkingCopy().IsValid());
  choice.MacEditChanged("00:11:22:33:44:5G");
  EXPECT_FALSE(choice.WorkingCopy().IsValid());
  choice.MacEditChanged("00:11:22:33:44:5f");
  EXPECT_TRUE(choice.WorkingCopy().IsValid());
  choice.MacEditChanged("  :  :  :  :  :  ");
  EXPECT_FALSE(choice.WorkingCopy().IsValid());
  choice.UsbRadioClick();  // USB with a port number is valid whatever the address holds
  EXPECT_TRUE(choice.WorkingCopy().IsValid());
  EXPECT_TRUE(choice.Shown().usb_chosen);
  // Spaces around the number are dropped, so blanks leave the bare "COM", which is invalid, and "
  // 7 " gives "COM7".
  choice.ComEditChanged("   ");
  EXPECT_FALSE(choice.WorkingCopy().IsValid());
  EXPECT_EQ(choice.WorkingCopy().ComPort, "COM");
  choice.ComEditChanged(" 7 ");
  EXPECT_EQ(choice.WorkingCopy().ComPort, "COM7");
  choice.BluetoothRadioClick();
  EXPECT_EQ(choice.WorkingCopy().Connection, 2);
  EXPECT_FALSE(choice.Shown().drivers_enabled);
}

TEST(ConnectionChoice, KL50BecomesBluetoothOnceAMarkIsClicked) {
  TDllConfig settings{"/w"};
  settings.Connection = 1;
  settings.ComPort = "COM2";
  settings.Mac = "00:11:22:33:44:55";
  ConnectionChoice choice;
  choice.ShowSettings(settings);
  // Connection 1 already shows as Bluetooth, yet the click still counts and turns 1 into 2.
  choice.BluetoothRadioClick();
  choice.StoreSettings(settings);
  EXPECT_EQ(settings.Connection, 2);
}

TEST_F(FlowTest, TheLogSwitchIsSavedAtOnceEvenWhenTheUserGoesBack) {
  // With FirstStart at 1 the flow begins before the connection page, so two steps lead to it; with
  // 0, as in the tests below, it opens there.
  Store({R"("FirstStart"=dword:00000001)", R"("Language"="GB")", R"("ComPort"="COM5")"});
  PageFlow& flow = Start();
  flow.AutoNext();
  flow.NextClick();
  ASSERT_EQ(flow.CurrentPage(), kConnection);
  flow.UsbRadioClick();
  // Leaves an unsaved port in the working copy, to show that the log click saves the switch alone
  // and not the whole copy.
  flow.ComEditChanged("9");
  flow.LogSwitchClick();
  EXPECT_TRUE(connection_.Shown().log_on);
  EXPECT_TRUE(Stored().LogEnabled);
  flow.BackClick();
  EXPECT_EQ(flow.CurrentPage(), kTurnOn);
  EXPECT_TRUE(Stored().LogEnabled);
  EXPECT_EQ(Stored().ComPort, "COM5");  // the port reaches the registry only with NEXT
  // Returns to the connection page, where a second click switches the log off and saves that at
  // once too.
  flow.NextClick();
  flow.LogSwitchClick();
  EXPECT_FALSE(Stored().LogEnabled);
}

TEST_F(FlowTest, ConnectionPageEnablesNextByValidity) {
  // No ComPort is stored, so the USB click further down enables NEXT with the default port.
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")", R"("Connection"="BLUETOOTH")"});
  PageFlow& flow = Start();
  ASSERT_EQ(flow.CurrentPage(), kConnection);
  EXPECT_FALSE(flow.View().next_enabled);  // ":::::" is no address
  flow.MacEditChanged("0A:1B:2C:3D:4E:5F");
  EXPECT_TRUE(flow.View().next_enabled);
  flow.MacEditChanged("0A:1B:2C:3D:4E:5");
  EXPECT_FALSE(flow.View().next_enabled);
  flow.UsbRadioClick();
  EXPECT_TRUE(flow.View().next_enabled);
  flow.ComEditChanged("");
  EXPECT_FALSE(flow.View().next_enabled);
  // A click that arrives while NEXT is disabled must not leave the page.
  flow.NextClick();
  EXPECT_EQ(flow.CurrentPage(), kConnection);
}

TEST_F(FlowTest, LeavingWithNextSavesTheChoiceBeforeTheTest) {
  // "KL50" reads as connection 1. No radio button is clicked here, so NEXT has to write back 1 and
  // not 2.
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")", R"("Connection"="KL50")",
         R"("Mac"="00:11:22:33:44:55")", R"("ComPort"="COM2")"});
  PageFlow& flow = Start();
  ASSERT_TRUE(flow.View().next_enabled);
  flow.NextClick();
  const TDllConfig stored = Stored();
  EXPECT_EQ(stored.Connection, 1);
  EXPECT_EQ(stored.ComPort, "COM2");
  EXPECT_EQ(stored.Mac, "00:11:22:33:44:55");
}

}  // namespace
}  // namespace korvane
