// The Korvane program itself on a virtual X display (the test runs itself
// under xvfb-run), driven by mouse clicks through xdotool, with the real
// driver library beside it and the VCI simulator program on a pseudo-
// terminal: a first start clicked through to a successful test and END,
// the VCI off ("Connection error" after a shortened deadline), CANCEL, a
// second start while one runs, and Ctrl-C.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"
#include "tests/wizard/e2e/process.h"
#include "tests/wizard/wizard_test_paths.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::Output;
using testing::WaitFor;

constexpr char kCaption[] = "Korvane 1.001";

// Places inside the 1018 by 739 window and the 634 by 371 dialog.
struct Spot {
  int x, y;
};
constexpr Spot kWelcome{509, 500};
constexpr Spot kEnglish{509, 185 + 95 + 1 + 40 + 20};
constexpr Spot kNext{622, 679};
constexpr Spot kDialogButton{317, 251 + 60};

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class WizardProgramTest : public ::testing::Test {
 protected:
  WizardProgramTest() {
    ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1);
    const std::string runtime = scratch_.path() + "/run";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The update check a second after start goes to a closed local port,
    // never to the built-in server.
    if (auto key = tarvik::platform::RegistryKey::Create(tarvik::platform::Hive::kCurrentUser, "Software\\Korvane")) {
      key->WriteString("Url", "http://127.0.0.1:9/update/Korvane.xml");
    }
    // In the sanitizer build: libdbus keeps memory until exit.
    ::setenv("LSAN_OPTIONS", ("suppressions=" + testing::ProgramFolder() + "/korvane_third_party_leaks.supp").c_str(), 1);
  }
  ~WizardProgramTest() override {
    ::unsetenv("TARVIK_COM_DIR");
    ::unsetenv("KORVANE_VCI_DEADLINE_MS");
    ::unsetenv("KORVANE_VCI_RETRY_MS");
    ::unsetenv("LSAN_OPTIONS");
  }

  std::unique_ptr<Child> StartWizard() {
    return std::make_unique<Child>(std::vector<std::string>{testing::ProgramFolder() + "/Korvane"});
  }
  std::unique_ptr<Child> StartSimulator() {
    auto simulator = std::make_unique<Child>(std::vector<std::string>{
        testing::ProgramFolder() + "/vci_sim", "--com-dir", com_dir_.path(), "--port", "1"});
    const std::string link = com_dir_.path() + "/COM1";
    EXPECT_TRUE(WaitFor([&] { return ::access(link.c_str(), F_OK) == 0; }, 5s));
    return simulator;
  }

  // The visible windows with the wizard's caption: the main window, and the
  // message dialog while one is shown.
  static std::vector<std::string> Windows() {
    std::vector<std::string> ids;
    std::istringstream lines(Output(std::string("xdotool search --onlyvisible --name '^") + kCaption + "$' 2>/dev/null"));
    for (std::string id; std::getline(lines, id);) ids.push_back(id);
    return ids;
  }
  static bool WaitForWindows(std::size_t count, std::chrono::milliseconds limit = 10s) {
    return WaitFor([&] { return Windows().size() == count; }, limit);
  }
  // The window of the given size among Windows(), or "".
  static std::string WindowOfWidth(int width) {
    for (const auto& id : Windows()) {
      if (Output("xdotool getwindowgeometry " + id).find(" " + std::to_string(width) + "x") != std::string::npos) {
        return id;
      }
    }
    return {};
  }
  static void ClickAt(const std::string& window, Spot spot) {
    Output("xdotool mousemove --window " + window + " " + std::to_string(spot.x) + " " + std::to_string(spot.y) +
           " click 1");
  }
  // The main window, once it shows its first page.
  static std::string MainWindow() {
    if (!WaitForWindows(1)) return {};
    std::this_thread::sleep_for(300ms);  // the first page is chosen as the event loop starts
    return WindowOfWidth(1018);
  }

  tarvik::testing::PrivateSettings settings_;
  tarvik::testing::ScratchDir scratch_;
  tarvik::testing::ScratchDir com_dir_;
};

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
  ASSERT_TRUE(WaitFor([&] { return FileText(settings_.SettingsFile()).find(R"("Mac"="00:11:22:33:44:55")") != std::string::npos; }, 20s))
      << FileText(settings_.SettingsFile());
  ASSERT_TRUE(WaitForWindows(1));  // the "Connecting" dialog is gone
  ClickAt(window, kNext);  // END
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
  const std::string stored = FileText(settings_.SettingsFile());
  EXPECT_NE(stored.find(R"("FirstStart"=dword:00000000)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("Connection"="SERIAL")"), std::string::npos);
  EXPECT_NE(stored.find(R"("ComPort"="COM1")"), std::string::npos);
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

// Runs the tests on a virtual X display of their own: the program starts
// itself again under xvfb-run, whatever display the caller has. The server
// must not reset when its last client leaves between two tests, or a wizard
// started during the reset finds no display.
int main(int argc, char** argv) {
  if (std::getenv("KORVANE_E2E_DISPLAY") == nullptr) {
    ::setenv("KORVANE_E2E_DISPLAY", "xvfb-run", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            const_cast<char*>("-screen 0 1280x1024x24 -noreset")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
