// The Korvane program under a window manager (openbox) on the screens of
// small laptops, 1280x800 and 1024x600 (the test runs itself once on a
// virtual display of each size): the main window's close box while
// "Connecting..." is shown cancels the test and the dialog keeps the
// keyboard, and Tab on every page visits only controls that draw their
// focus, as the pixels on the display show.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "tests/wizard/e2e/wizard_program_fixture.h"

namespace korvane {

constexpr const char* kScreens[] = {"1280x800", "1024x600"};

namespace {

using namespace std::chrono_literals;
using testing::ActiveWindow;
using testing::Child;
using testing::FileText;
using testing::KeysToFocus;
using testing::Output;
using testing::PlacementOf;
using testing::WaitFor;
using testing::WaitForWindows;
using testing::WindowPixels;
using testing::Windows;

// The screen size of this run ("1280x800").
std::string ThisScreen() {
  const char* screen = std::getenv("KORVANE_E2E_SCREEN");
  return screen == nullptr ? std::string() : screen;
}

// The threads of process `pid` besides its main thread that carry the
// program's own name: the VCI test's worker while a test runs (the
// windowing and bus threads are named after their roles).
int WorkerThreads(pid_t pid) {
  int count = -1;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (FileText(task.path().string() + "/comm") == "Korvane\n") ++count;
  }
  return count;
}

class WizardKeysTest : public testing::WizardProgramTest {
 protected:
  // The main window once it shows its first page.
  static std::string StartedMainWindow() {
    if (!WaitForWindows(1)) return {};
    std::this_thread::sleep_for(500ms);  // the first page is chosen as the event loop starts
    return Windows().front();
  }
  // The wizard's window other than `main`, once there is one.
  static std::string OtherWindowThan(const std::string& main) {
    std::string found;
    WaitFor([&] {
      for (const auto& id : Windows()) {
        if (id != main) found = id;
      }
      return !found.empty();
    }, 10s);
    return found;
  }
  // Clicks at a place of the screen.
  static void ClickOnScreen(int x, int y) {
    Output("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  // The pixels of `window` with the keyboard focus in it, once they stay
  // the same for a moment.
  static std::string WithFocus(const std::string& window) {
    Output("xdotool windowfocus --sync " + window);
    std::string before = WindowPixels(window), now;
    WaitFor([&] {
      std::this_thread::sleep_for(150ms);
      now = WindowPixels(window);
      const bool settled = now == before;
      before = now;
      return settled;
    }, 3s);
    return now;
  }
  // The pixels of `window` once `other` has the keyboard focus: as soon as
  // they differ from `focused`, or after a while when they never do.
  static std::string WithoutFocus(const std::string& window, const std::string& other, const std::string& focused) {
    Output("xdotool windowfocus --sync " + other);
    std::string now;
    WaitFor([&] { return (now = WindowPixels(window)) != focused; }, 2s);
    return now;
  }
};

// The close box during "Connecting..." (no VCI on COM1, the test retrying)
// counts as CANCEL, whether clicked with the mouse or asked for through the
// window manager (_NET_CLOSE_WINDOW, as a taskbar does): both reach the
// program as WM_DELETE_WINDOW. The test's worker thread ends, no
// "Connection error" follows, and the keyboard is in the dialog while it is
// open (also after a click into the main window) and back in the main
// window after.
TEST_F(WizardKeysTest, TheCloseBoxDuringConnectingCancelsAndTheDialogKeepsTheKeyboard) {
  ::setenv("KORVANE_VCI_DEADLINE_MS", "60000", 1);
  ::setenv("KORVANE_VCI_RETRY_MS", "200", 1);
  StoreFinishedRun();
  auto wm = StartWindowManager();
  auto wizard = StartWizard();
  const std::string main = StartedMainWindow();
  ASSERT_FALSE(main.empty());
  const testing::Placement place = PlacementOf(main);
  const struct {
    const char* name;
    std::function<void()> close;
  } ways[] = {
      {"mouse_on_the_close_box",
       [&] { ClickOnScreen(place.x + place.width + place.right - 10, place.y - place.top / 2); }},
      {"window_manager_close", [&] { Output("wmctrl -i -c " + main); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    testing::Keys(main, "Return");  // NEXT on the connection page: the test begins
    const std::string dialog = OtherWindowThan(main);
    ASSERT_FALSE(dialog.empty());
    EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == dialog; }, 5s)) << ActiveWindow();
    EXPECT_EQ(WorkerThreads(wizard->Pid()), 1);

    // A click into the main window beside the dialog: the keyboard stays in
    // the dialog.
    ClickOnScreen(place.x + 40, place.y + place.height / 2);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(ActiveWindow(), dialog);
    testing::ScreenshotOfDisplay("e2e_keys_connecting_after_click_" + ThisScreen());

    way.close();
    EXPECT_TRUE(WaitForWindows(1, 5s));  // the open under way ended, the dialog closed
    EXPECT_TRUE(WaitFor([&] { return WorkerThreads(wizard->Pid()) == 0; }, 5s)) << WorkerThreads(wizard->Pid());
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(Windows().size(), 1u);  // cancelled: no "Connection error"
    EXPECT_TRUE(wizard->Running());
    EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == main; }, 5s)) << ActiveWindow();
    testing::ScreenshotOfDisplay(std::string("e2e_keys_cancelled_by_") + way.name + "_" + ThisScreen());
  }
  // The keyboard works in the main window again: Esc cancels a new test.
  KeysToFocus("Return");
  ASSERT_TRUE(WaitForWindows(2));
  KeysToFocus("Escape");
  EXPECT_TRUE(WaitForWindows(1, 5s));
  wizard->Signal(SIGINT);
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
}

// A first start with the keyboard alone. On every page Tab goes round the
// page's controls, each stop drawing its focus: the window's pixels with
// the focus in it differ from those while another window has the focus,
// and after the page's number of stops the focus is back where it began.
TEST_F(WizardKeysTest, TabOnEveryPageVisitsOnlyControlsThatDrawTheirFocus) {
  auto wm = StartWindowManager();
  Child other({"/usr/bin/xmessage", "-geometry", "+0+0", "another program"});
  std::string other_window;
  ASSERT_TRUE(WaitFor([&] {
    other_window = Output("xdotool search --onlyvisible --class Xmessage 2>/dev/null | head -1");
    while (!other_window.empty() && other_window.back() == '\n') other_window.pop_back();
    return !other_window.empty();
  }, 10s));
  auto simulator = StartSimulator();
  auto wizard = StartWizard();
  const std::string main = StartedMainWindow();
  ASSERT_FALSE(main.empty());
  Output("xdotool mousemove 0 0");  // no button under the pointer
  testing::Keys(main, "Return");    // welcome
  const bool scrolls = ThisScreen() != "1280x800";
  const struct {
    const char* page;
    int stops;
    const char* then;
  } pages[] = {
      {"language", 2, "Down"},  // list, BACK (NEXT waits for a choice)
      {"language_chosen", 3, "Return"},
      {"turn_on", 2, "Return"},
      {"connection", 7, "Return"},  // USB, Bluetooth, COM, DRIVERS, log, BACK, NEXT
      {"information", 2, nullptr},  // END, BACK
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.page);
    if (std::strcmp(page.page, "information") == 0) {
      ASSERT_TRUE(WaitFor([&] { return FileText(settings_.SettingsFile()).find(R"("Mac"="00:11:22:33:44:55")") != std::string::npos; }, 20s));
      ASSERT_TRUE(WaitForWindows(1));
    }
    std::this_thread::sleep_for(300ms);
    std::string first;
    for (int stop = 0; stop < page.stops; ++stop) {
      SCOPED_TRACE(stop);
      const std::string focused = WithFocus(main);
      if (stop == 0) first = focused;
      EXPECT_NE(focused, WithoutFocus(main, other_window, focused)) << "this stop draws no focus";
      Output("xdotool windowfocus --sync " + main);
      testing::ScreenshotOfDisplay("e2e_keys_" + ThisScreen() + "_" + page.page + "_" + std::to_string(stop));
      KeysToFocus("Tab");
    }
    // Where the window does not scroll, the pixels tell the stop.
    if (!scrolls) {
      EXPECT_EQ(WithFocus(main), first) << "Tab is not back at the first stop";
    }
    if (page.then != nullptr) KeysToFocus(page.then);
  }
  KeysToFocus("Return");  // END
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace korvane

// Runs the tests once on a virtual display of each screen size, under
// xvfb-run; the result is the worst of the runs.
int main(int argc, char** argv) {
  if (std::getenv("KORVANE_E2E_SCREEN") == nullptr) {
    int worst = 0;
    for (const char* screen : korvane::kScreens) {
      std::printf("== on a %s screen\n", screen);
      std::fflush(stdout);
      const pid_t child = ::fork();
      if (child == 0) {
        ::setenv("KORVANE_E2E_SCREEN", screen, 1);
        ::setenv("KORVANE_E2E_DISPLAY", "xvfb-run", 1);
        const std::string server = std::string("-screen 0 ") + screen + "x24 -noreset";
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                const_cast<char*>(server.c_str())};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        std::_Exit(1);
      }
      int status = 0;
      if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        worst = 1;
      } else if (WEXITSTATUS(status) != 0) {
        worst = WEXITSTATUS(status);
      }
    }
    return worst;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
