// The fixture of the program-level wizard tests: the Korvane program and
// the VCI simulator program started from beside the test program, on
// private settings and a private COM folder, the update check pointed at a
// closed local port, and a window manager where a test wants one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/registry.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"
#include "tests/wizard/e2e/desktop.h"
#include "tests/support/process.h"
#include "tests/wizard/wizard_test_paths.h"

namespace korvane::testing {

// A place inside a window, in its own pixels.
struct Spot {
  int x, y;
};

inline std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Where the tests' update checks go: a closed local port.
inline constexpr char kClosedUpdateUrl[] = "http://127.0.0.1:9/update/Korvane.xml";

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
      key->WriteString("Url", kClosedUpdateUrl);
    }
    // In the sanitizer build: libdbus keeps memory until exit.
    ::setenv("LSAN_OPTIONS", ("suppressions=" + ProgramFolder() + "/korvane_third_party_leaks.supp").c_str(), 1);
  }
  ~WizardProgramTest() override {
    ::unsetenv("TARVIK_COM_DIR");
    ::unsetenv("KORVANE_VCI_DEADLINE_MS");
    ::unsetenv("KORVANE_VCI_RETRY_MS");
    ::unsetenv("LSAN_OPTIONS");
  }

  std::unique_ptr<Child> StartWizard() {
    return std::make_unique<Child>(std::vector<std::string>{ProgramFolder() + "/Korvane"});
  }
  std::unique_ptr<Child> StartSimulator() {
    auto simulator = std::make_unique<Child>(std::vector<std::string>{
        ProgramFolder() + "/vci_sim", "--com-dir", com_dir_.path(), "--port", "1"});
    const std::string link = com_dir_.path() + "/COM1";
    EXPECT_TRUE(WaitFor([&] { return ::access(link.c_str(), F_OK) == 0; }, 5s));
    return simulator;
  }

  // A click at a place inside `window`.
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

  // Waits for the VCI test against the simulator to pass: the address the
  // simulated VCI reports is stored, the "Connecting" dialog is gone and the
  // main window's picture holds still. END is enabled only after the window
  // has processed its pending events once more, so a key or click that
  // comes before the picture settles can meet END disabled. On failure
  // leaves a screenshot named `picture`.
  ::testing::AssertionResult WaitForThePassedTest(const std::string& window, const std::string& picture) {
    std::string failed;
    if (!WaitFor([&] { return FileText(settings_.SettingsFile()).find(R"("Mac"="00:11:22:33:44:55")") != std::string::npos; }, 20s)) {
      failed = "no address stored after the test:\n" + FileText(settings_.SettingsFile());
    } else if (!WaitForWindows(1)) {
      failed = "the \"Connecting\" dialog stays";
    } else if (SettledPicture(window).empty()) {
      failed = "the information page is not drawn whole";
    }
    if (failed.empty()) return ::testing::AssertionSuccess();
    tarvik::testing::ScreenshotOfDisplay(picture);
    return ::testing::AssertionFailure() << failed;
  }
  std::unique_ptr<WindowManager> StartWindowManager() {
    auto wm = std::make_unique<WindowManager>(scratch_.path() + "/cache");
    EXPECT_TRUE(wm->Ready());
    return wm;
  }

  // The settings after a finished run (END pressed once), English.
  void StoreFinishedRun() {
    std::filesystem::create_directories(settings_.UserFolder());
    std::ofstream(settings_.SettingsFile())
        << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Korvane]\n"
           "\"FirstStart\"=dword:00000000\n\"Language\"=\"GB\"\n\"Url\"=\"" << kClosedUpdateUrl << "\"\n";
  }

  tarvik::testing::PrivateSettings settings_;
  tarvik::testing::ScratchDir scratch_;
  tarvik::testing::ScratchDir com_dir_;
};

}  // namespace korvane::testing
