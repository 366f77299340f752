// The Korvane program itself on a virtual X display (the test runs itself
// under xvfb-run), driven by mouse clicks through xdotool, with the real
// driver library beside it and the VCI simulator program on a pseudo-
// terminal: a first start clicked through to a successful test and END,
// the VCI off ("Connection error" after a shortened deadline), CANCEL, a
// second start while one runs, and Ctrl-C.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/wizard/e2e/wizard_program_fixture.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::FileText;
using testing::WizardProgramTest;
using testing::Keys;
using testing::Output;
using testing::ScreenshotOfDisplay;
using testing::SettledPicture;
using testing::WaitFor;
using testing::WaitForWindows;
using testing::WindowOfWidth;
using testing::Windows;

// Places inside the 1018 by 739 window and the 634 by 371 dialog.
using testing::Spot;
constexpr Spot kWelcome{509, 500};
constexpr Spot kEnglish{509, 185 + 95 + 1 + 40 + 20};
constexpr Spot kNext{622, 679};
constexpr Spot kDialogButton{317, 251 + 60};

// A first start from the welcome page to END with the keyboard alone, under
// a window manager that gives the window the focus.
TEST_F(WizardProgramTest, KeyboardAloneThroughAFirstStart) {
  auto wm = StartWindowManager();
  auto simulator = StartSimulator();
  auto wizard = StartWizard();
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty());
  Keys(window, "Return");                // welcome
  Keys(window, "Down Return");           // from the framed "Deutsch" down to English; NEXT
  ASSERT_TRUE(WaitFor([&] { return FileText(settings_.SettingsFile()).find(R"("Language"="GB")") != std::string::npos; }, 10s));
  // Each page is drawn whole before its keys are typed: under load a key
  // typed early would meet the page before it.
  const std::string switch_on = SettledPicture(window);
  ASSERT_FALSE(switch_on.empty());
  Keys(window, "Return");                // switch-on picture
  const bool connection_page = !SettledPicture(window, switch_on).empty();
  if (!connection_page) ScreenshotOfDisplay("e2e_keyboard_no_connection_page");
  ASSERT_TRUE(connection_page) << "active window " << tarvik::testing::ActiveWindow() << ", the wizard's " << window;
  Keys(window, "Tab Tab Tab Tab Tab Tab Tab");  // once round the connection page and its buttons
  Keys(window, "Return");                // NEXT: the test against the simulator on COM1
  ASSERT_TRUE(WaitForThePassedTest(window, "e2e_keyboard_no_test"));
  ScreenshotOfDisplay("e2e_keyboard_information");
  Keys(window, "Return");  // END
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
  EXPECT_NE(FileText(settings_.SettingsFile()).find(R"("FirstStart"=dword:00000000)"), std::string::npos);
}

// With a scale factor of 2 the 1018 by 739 window does not fit the screen:
// it shrinks to the screen, its content scrolls, and the wizard can still
// be finished.
TEST_F(WizardProgramTest, AScaledWindowFitsTheScreen) {
  StoreFinishedRun();
  ::setenv("QT_SCALE_FACTOR", "2", 1);
  auto wm = StartWindowManager();
  auto simulator = StartSimulator();
  auto wizard = StartWizard();
  ::unsetenv("QT_SCALE_FACTOR");
  ASSERT_TRUE(WaitForWindows(1));
  std::this_thread::sleep_for(500ms);
  const std::string window = Windows().front();
  const std::string geometry = Output("xdotool getwindowgeometry " + window);
  int width = 0, height = 0;
  const auto size = geometry.find("Geometry: ");
  ASSERT_NE(size, std::string::npos) << geometry;
  ASSERT_EQ(std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &width, &height), 2) << geometry;
  EXPECT_LE(width, 1280);
  EXPECT_LE(height, 1024 - 40);
  EXPECT_GT(width, 1018);  // the screen's room is used
  Keys(window, "Return");  // NEXT, out of sight at the bottom: the test against the simulator
  ASSERT_TRUE(WaitForThePassedTest(window, "e2e_scaled_window_no_test"));
  ScreenshotOfDisplay("e2e_scaled_window_information");
  Keys(window, "Return");  // END, scrolled into sight with the focus
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
}

// The message dialog under a window manager: a caption without buttons, and
// Esc on "Connecting..." cancels the test (no "Connection error" follows).
TEST_F(WizardProgramTest, ConnectingDialogUnderAWindowManager) {
  ::setenv("KORVANE_VCI_DEADLINE_MS", "60000", 1);
  ::setenv("KORVANE_VCI_RETRY_MS", "300", 1);
  StoreFinishedRun();
  auto wm = StartWindowManager();
  auto wizard = StartWizard();
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty());
  Keys(window, "Return");  // NEXT on the connection page; nothing answers on COM1
  std::string connecting;
  ASSERT_TRUE(WaitFor([&] { return !(connecting = WindowOfWidth(634)).empty(); }, 10s));
  std::this_thread::sleep_for(500ms);
  // The window manager draws a border alone around the dialog: no title
  // bar, so no caption buttons (its frame is as thick at the top as at the
  // sides). The main window keeps its title bar.
  const auto extents = [](const std::string& id) {
    std::vector<int> sizes;
    std::string text = Output("xprop -id " + id + " _NET_FRAME_EXTENTS");
    text = text.substr(text.find('=') == std::string::npos ? text.size() : text.find('=') + 1);
    std::istringstream numbers(text);
    for (std::string item; std::getline(numbers, item, ',');) sizes.push_back(std::atoi(item.c_str()));
    return sizes;  // left, right, top, bottom
  };
  const std::vector<int> dialog_frame = extents(connecting);
  ASSERT_EQ(dialog_frame.size(), 4u);
  EXPECT_EQ(dialog_frame[2], dialog_frame[0]);
  const std::vector<int> main_frame = extents(window);
  ASSERT_EQ(main_frame.size(), 4u);
  EXPECT_GT(main_frame[2], main_frame[0] + 10);
  const std::string main_allowed = Output("xprop -id " + window + " _NET_WM_ALLOWED_ACTIONS");
  EXPECT_NE(main_allowed.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << main_allowed;
  EXPECT_NE(main_allowed.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << main_allowed;
  EXPECT_EQ(main_allowed.find("_NET_WM_ACTION_MAXIMIZE_HORZ"), std::string::npos) << main_allowed;
  ScreenshotOfDisplay("e2e_connecting_under_window_manager");
  Keys(connecting, "Escape");
  EXPECT_TRUE(WaitForWindows(1, 5s));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(Windows().size(), 1u);  // cancelled: no "Connection error"
  EXPECT_TRUE(wizard->Running());
  wizard->Signal(SIGINT);
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
}

TEST_F(WizardProgramTest, FirstStartClickedThroughToTheVciInformationAndEnd) {
  auto simulator = StartSimulator();
  auto wizard = StartWizard();
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty());
  ClickAt(window, kWelcome);
  ClickAt(window, kEnglish);
  ClickAt(window, kNext);  // language
  ASSERT_TRUE(WaitFor([&] { return FileText(settings_.SettingsFile()).find(R"("Language"="GB")") != std::string::npos; }, 10s));
  ClickAt(window, kNext);  // switch-on picture
  ClickAt(window, kNext);  // connection: COM1, where the simulator answers
  // The simulated VCI reports a 17-character Bluetooth address, which the
  // wizard stores once the test has passed.
  ASSERT_TRUE(WaitForThePassedTest(window, "e2e_clicked_no_test"));
  ClickAt(window, kNext);  // END
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
  const std::string stored = FileText(settings_.SettingsFile());
  EXPECT_NE(stored.find(R"("FirstStart"=dword:00000000)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("Connection"="SERIAL")"), std::string::npos);
  EXPECT_NE(stored.find(R"("ComPort"="COM1")"), std::string::npos);
  // Registration also described the 32-bit-integer library beside the
  // driver library the program loaded, for ~/.passthru readers.
  const std::string described = FileText(settings_.Home() + "/.passthru/quorbin_rx441x.json");
  const std::string library = std::filesystem::canonical(testing::ProgramFolder() + "/../lib/libTarvik_32_int32.so");
  EXPECT_NE(described.find("\"FUNCTION_LIB\": \"" + library + "\""), std::string::npos) << described;
}

TEST_F(WizardProgramTest, VciOffGivesConnectionErrorThenCancelReturnsSilently) {
  ::setenv("KORVANE_VCI_DEADLINE_MS", "1500", 1);
  ::setenv("KORVANE_VCI_RETRY_MS", "500", 1);
  std::filesystem::create_directories(settings_.UserFolder());
  std::ofstream(settings_.SettingsFile())
      << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Korvane]\n"
         "\"FirstStart\"=dword:00000000\n\"Language\"=\"GB\"\n";
  auto wizard = StartWizard();
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty());
  ClickAt(window, kNext);  // opens on the connection page; no VCI answers on COM1
  std::string connecting;
  ASSERT_TRUE(WaitFor([&] { return !(connecting = WindowOfWidth(634)).empty(); }, 10s));
  // After the deadline the "Connecting" dialog gives way to a new one,
  // "Connection error".
  std::string error_dialog;
  ASSERT_TRUE(WaitFor([&] {
    error_dialog = WindowOfWidth(634);
    return !error_dialog.empty() && error_dialog != connecting;
  }, 10s));
  ClickAt(error_dialog, kDialogButton);  // OK
  ASSERT_TRUE(WaitForWindows(1));
  EXPECT_TRUE(wizard->Running());

  // Back on the connection page: NEXT starts another test, which CANCEL ends
  // without an error message.
  ::setenv("KORVANE_VCI_DEADLINE_MS", "60000", 1);
  ClickAt(window, kNext);
  ASSERT_TRUE(WaitFor([&] { return !(connecting = WindowOfWidth(634)).empty(); }, 10s));
  ClickAt(connecting, kDialogButton);  // CANCEL
  EXPECT_TRUE(WaitForWindows(1, 5s));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(Windows().size(), 1u);  // no "Connection error"

  wizard->Signal(SIGINT);
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
}

// J2534 applications load the library the registration names: it must be
// the very file the wizard itself loaded.
TEST_F(WizardProgramTest, TheRegistrationNamesTheLibraryTheWizardLoaded) {
  auto wizard = StartWizard();
  ASSERT_FALSE(MainWindow().empty());
  const std::string registration = FileText(settings_.RegistrationFile());
  const std::string key = "\"FunctionLibrary\"=\"";
  const auto start = registration.find(key);
  ASSERT_NE(start, std::string::npos) << registration;
  const auto end = registration.find('"', start + key.size());
  const std::string library = registration.substr(start + key.size(), end - start - key.size());
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << library << ": " << ::dlerror();
  EXPECT_NE(::dlsym(handle, "PassThruOpen"), nullptr);
  ::dlclose(handle);
  // The same file is mapped into the wizard's process.
  bool mapped = false;
  std::istringstream maps(FileText("/proc/" + std::to_string(wizard->Pid()) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos || line.find("libTarvik_32") == std::string::npos) continue;
    mapped = mapped || std::filesystem::equivalent(line.substr(slash), library);
  }
  EXPECT_TRUE(mapped) << library;
  wizard->Signal(SIGINT);
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
}

// --register writes the machine-wide registration alone, without a window,
// for the library the program loads or for an installation folder; what
// names the same library already is left alone; a folder it may not write
// is an error that says to run it as administrator.
TEST_F(WizardProgramTest, RegisterWritesTheMachineWideRegistrationAlone) {
  const std::string wizard = testing::ProgramFolder() + "/Korvane";
  const auto run = [&](const std::string& arguments, std::string& output) {
    output.clear();
    return tarvik::testing::RunCommand("'" + wizard + "' --register " + arguments + " 2>&1", output);
  };
  std::string output;
  ASSERT_EQ(run("/usr/lib/korvane", output), 0) << output;
  EXPECT_EQ(output, "Registered /usr/lib/korvane/libTarvik_32.so in " + settings_.RegistrationFile() + "\n");
  const std::string written = FileText(settings_.RegistrationFile());
  EXPECT_NE(written.find("\"FunctionLibrary\"=\"/usr/lib/korvane/libTarvik_32.so\"\n"
                         "\"ConfigApplication\"=\"/usr/lib/korvane/Korvane\"\n"),
            std::string::npos)
      << written;
  ASSERT_EQ(run("/usr/lib/korvane", output), 0) << output;
  EXPECT_EQ(output, settings_.RegistrationFile() + " names /usr/lib/korvane/libTarvik_32.so already\n");
  EXPECT_EQ(FileText(settings_.RegistrationFile()), written);

  ASSERT_EQ(run("", output), 0) << output;  // the library this program loads
  const std::string library = std::filesystem::canonical(testing::ProgramFolder() + "/../lib/libTarvik_32.so");
  EXPECT_NE(FileText(settings_.RegistrationFile()).find("\"FunctionLibrary\"=\"" + library + "\""), std::string::npos)
      << FileText(settings_.RegistrationFile());

  EXPECT_EQ(run("relative/folder", output), 2);
  EXPECT_NE(output.find("needs an absolute folder"), std::string::npos) << output;
  settings_.MakeMachineFolderUnwritable();
  EXPECT_EQ(run("/usr/lib/korvane", output), 1);
  EXPECT_NE(output.find("run this as administrator (sudo)"), std::string::npos) << output;
  EXPECT_TRUE(Windows().empty());  // no window on the way
}

TEST_F(WizardProgramTest, ASecondStartEndsAtOnceAndLeavesEverythingAlone) {
  auto first = StartWizard();
  ASSERT_FALSE(MainWindow().empty());
  const std::string settings_before = FileText(settings_.SettingsFile());
  ASSERT_FALSE(settings_before.empty());
  ::unlink((settings_.MachineFolder() + "/PassThruSupport.04.04/Quorbin RX441X.reg").c_str());

  auto second = StartWizard();
  EXPECT_EQ(second->Wait(5s), std::optional<int>(0));
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(FileText(settings_.SettingsFile()), settings_before);
  EXPECT_NE(::access(settings_.RegistrationFile().c_str(), F_OK), 0);  // not registered again
  EXPECT_EQ(Windows().size(), 1u);

  first->Signal(SIGINT);  // Ctrl-C: the window closes without saving
  EXPECT_EQ(first->Wait(10s), std::optional<int>(0));
  EXPECT_EQ(FileText(settings_.SettingsFile()), settings_before);
}

}  // namespace
}  // namespace korvane

// Runs the tests on a virtual X display of their own.
int main(int argc, char** argv) {
  korvane::testing::RestartOnOwnDisplay(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
