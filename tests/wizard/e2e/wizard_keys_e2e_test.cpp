// The Korvane program under a window manager (openbox) on the screens of
// small laptops, 1280x800 and 1024x600 (the test runs itself once on a
// virtual display of each size): the main window's close box while
// "Connecting..." is shown cancels the test and the dialog keeps the
// keyboard, and Tab on every page visits only controls that draw their
// focus, as the pixels on the display show; and at a scale factor of 2 the
// information rows stay in sight as the shrunk window's content scrolls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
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

// A window's picture (binary PPM) as rows of red, green and blue bytes.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
};
Picture ParsePpm(const std::string& ppm) {
  Picture picture;
  int max = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &max, &consumed) != 3 || max != 255) {
    return {};
  }
  picture.rgb = ppm.substr(static_cast<std::size_t>(consumed) + 1);
  if (picture.rgb.size() < static_cast<std::size_t>(picture.width) * picture.height * 3) return {};
  return picture;
}

// The information rows' separator lines in a picture: each pixel row's runs
// of one colour, neither white nor black, at least 300 pixels long and
// touching neither side of the window, as {y, first x, last x}; the bottom
// tenth, where the scroll bar moves, left out.
std::vector<std::array<int, 3>> SeparatorLines(const Picture& picture) {
  std::vector<std::array<int, 3>> lines;
  const auto pixel = [&](int x, int y) {
    const auto at = (static_cast<std::size_t>(y) * picture.width + x) * 3;
    return picture.rgb.substr(at, 3);
  };
  for (int y = 0; y < picture.height * 9 / 10; ++y) {
    for (int x = 0; x < picture.width;) {
      const std::string colour = pixel(x, y);
      int end = x;
      while (end + 1 < picture.width && pixel(end + 1, y) == colour) ++end;
      const auto channel = [&](int i) { return static_cast<unsigned char>(colour[i]); };
      const bool white = channel(0) >= 240 && channel(1) >= 240 && channel(2) >= 240;
      const bool black = channel(0) < 40 && channel(1) < 40 && channel(2) < 40;
      if (!white && !black && end - x + 1 >= 300 && x > 0 && end < picture.width - 1) lines.push_back({y, x, end});
      x = end + 1;
    }
  }
  return lines;
}

class WizardKeysTest : public testing::WizardProgramTest {
 protected:
  // The keyboard works in the main window again: Return starts a new test,
  // Esc cancels it; then the wizard ends cleanly on SIGINT.
  static void EscCancelsANewTestAndTheWizardEnds(Child& wizard) {
    KeysToFocus("Return");
    ASSERT_TRUE(WaitForWindows(2));
    KeysToFocus("Escape");
    EXPECT_TRUE(WaitForWindows(1, 5s));
    wizard.Signal(SIGINT);
    EXPECT_EQ(wizard.Wait(10s), std::optional<int>(0));
  }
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

    // A click into the main window beside the dialog: the keyboard stays in,
    // or comes back to, the dialog (the wizard hands it back when the window
    // manager gives it to the main window).
    ClickOnScreen(place.x + 40, place.y + place.height / 2);
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == dialog; }, 5s)) << ActiveWindow();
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
  EscCancelsANewTestAndTheWizardEnds(*wizard);
}

// The wizard's failure messages under a window manager, with the keyboard
// alone: DRIVERS with no pkexec on the program's PATH (a stand-in `id`
// makes the installer see an ordinary user even when the test runs as
// root), and "Connection error" after a short deadline with no VCI on COM1.
// Each message comes up on top of the main window with the focus and
// keeps both while it waits, Return answers it, and the main window has the focus again after.
TEST_F(WizardKeysTest, TheFailureMessagesAreOnTopAndActiveAndReturnAnswersThem) {
  ::setenv("KORVANE_VCI_DEADLINE_MS", "1500", 1);
  ::setenv("KORVANE_VCI_RETRY_MS", "300", 1);
  StoreFinishedRun();
  const std::string tools = scratch_.path() + "/tools";
  std::filesystem::create_directories(tools);
  for (const char* tool : {"readlink", "grep"}) {
    std::filesystem::create_symlink(std::string("/usr/bin/") + tool, tools + "/" + tool);
  }
  std::ofstream(tools + "/id") << "#!/bin/sh\necho 4242\n";
  std::filesystem::permissions(tools + "/id", std::filesystem::perms::owner_all);
  auto wm = StartWindowManager();
  const std::string saved_path = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
  ::setenv("PATH", tools.c_str(), 1);
  auto wizard = StartWizard();
  ::setenv("PATH", saved_path.c_str(), 1);
  const std::string main = StartedMainWindow();
  ASSERT_FALSE(main.empty());
  EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == main; }, 5s)) << testing::StackingText();

  // DRIVERS: from the chosen connection's mark (USB) past Bluetooth and the
  // COM number, then Space.
  testing::Keys(main, "Tab Tab Tab space");
  const std::string drivers = OtherWindowThan(main);
  ASSERT_FALSE(drivers.empty());
  EXPECT_TRUE(WaitFor([&] { return testing::TopAndActive(drivers); }, 5s)) << testing::StackingText();
  std::this_thread::sleep_for(700ms);  // nothing takes the focus from it meanwhile
  EXPECT_TRUE(testing::TopAndActive(drivers)) << testing::StackingText();
  EXPECT_TRUE(testing::StackedAbove(drivers, main)) << testing::StackingText();
  testing::ScreenshotOfDisplay("e2e_keys_drivers_failed_" + ThisScreen());
  KeysToFocus("Return");
  EXPECT_TRUE(WaitForWindows(1, 5s));
  EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == main; }, 5s)) << testing::StackingText();

  // NEXT: "Connecting..." and, after the deadline, "Connection error" in
  // a window of its own.
  KeysToFocus("shift+Tab Return");
  const std::string connecting = OtherWindowThan(main);
  ASSERT_FALSE(connecting.empty());
  std::string error;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& id : Windows()) {
      if (id != main && id != connecting) error = id;
    }
    return !error.empty() && Windows().size() == 2;
  }, 10s)) << testing::StackingText();
  EXPECT_TRUE(WaitFor([&] { return testing::TopAndActive(error); }, 5s)) << testing::StackingText();
  std::this_thread::sleep_for(700ms);  // nothing takes the focus from it meanwhile
  EXPECT_TRUE(testing::TopAndActive(error)) << testing::StackingText();
  testing::ScreenshotOfDisplay("e2e_keys_connection_error_" + ThisScreen());
  KeysToFocus("Return");
  EXPECT_TRUE(WaitForWindows(1, 5s));
  EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == main; }, 5s)) << testing::StackingText();
  EXPECT_TRUE(wizard->Running());

  ::setenv("KORVANE_VCI_DEADLINE_MS", "60000", 1);
  EscCancelsANewTestAndTheWizardEnds(*wizard);
}

// A first start with the keyboard alone. On every page Tab goes round the
// page's controls, each stop drawing its focus: the window's pixels with
// the focus in it differ from those while another window has the focus,
// and after the page's number of stops the focus is back where it began.
TEST_F(WizardKeysTest, TabOnEveryPageVisitsOnlyControlsThatDrawTheirFocus) {
  // Another program's window, mapped before the window manager comes and
  // below the wizard's.
  Child other({"/usr/bin/xmessage", "-geometry", "+0+0", "another program"});
  std::string other_window;
  ASSERT_TRUE(WaitFor([&] {
    other_window = Output("xdotool search --onlyvisible --class Xmessage 2>/dev/null | head -1");
    while (!other_window.empty() && other_window.back() == '\n') other_window.pop_back();
    return !other_window.empty();
  }, 10s));
  auto wm = StartWindowManager();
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
      ASSERT_TRUE(WaitForThePassedTest(main, "e2e_keys_no_test_" + ThisScreen()));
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

// At a scale factor of 2 the window is shrunk to the screen and its content
// scrolls both ways; the information rows stay where they are in sight
// when the content scrolls sideways (the focus on END scrolls it to its
// right end; the mouse's sideways wheel back to its left end): the rows'
// separator lines lie at the same places, inside the window, at both ends.
TEST_F(WizardKeysTest, AtScaleTwoTheInformationRowsStayInSight) {
  StoreFinishedRun();
  ::setenv("QT_SCALE_FACTOR", "2", 1);
  auto wm = StartWindowManager();
  auto simulator = StartSimulator();
  auto wizard = StartWizard();
  ::unsetenv("QT_SCALE_FACTOR");
  const std::string main = StartedMainWindow();
  ASSERT_FALSE(main.empty());
  testing::Keys(main, "Return");  // NEXT on the connection page: the test against the simulator
  ASSERT_TRUE(WaitForThePassedTest(main, "e2e_keys_scale2_no_test_" + ThisScreen()));
  // A loaded machine can leave the dialog's place unpainted for a while
  // after the picture first holds still; the rows are compared once the
  // window has drawn it.
  std::this_thread::sleep_for(500ms);
  const Picture right_end = ParsePpm(WindowPixels(main));
  ASSERT_GT(right_end.width, 0);
  testing::ScreenshotOfDisplay("e2e_keys_scale2_information_right_" + ThisScreen());
  const testing::Placement place = PlacementOf(main);
  Output("xdotool mousemove " + std::to_string(place.x + place.width / 2) + " " +
         std::to_string(place.y + place.height / 3) + " click --repeat 30 --delay 20 6");
  std::this_thread::sleep_for(500ms);
  const Picture left_end = ParsePpm(WindowPixels(main));
  testing::ScreenshotOfDisplay("e2e_keys_scale2_information_left_" + ThisScreen());
  EXPECT_NE(left_end.rgb, right_end.rgb) << "the content did not scroll sideways";
  const auto lines = SeparatorLines(right_end);
  EXPECT_GE(lines.size(), 3u);
  EXPECT_EQ(SeparatorLines(left_end), lines);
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
        tarvik::testing::ExecOnOwnDisplay(argc, argv, screen);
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
