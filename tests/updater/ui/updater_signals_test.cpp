// SIGTERM at the two moments a signal race hides in: while a dialog of the
// Updater runs its own event loop, and as the window is being taken down
// after that cancel (the teardown handles events while it waits for the
// worker). Each run is the program's own run (RunUpdaterWindow, offscreen,
// against a real nginx) in a child process of its own, so each has fresh
// signal handlers and a crash is a status, not the end of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/hang_bound.h"
#include "tests/updater/update_test_support.h"
#include "updater/ui/main_window.h"
#include "updater/ui/updater_run.h"
#include "updater/engine/update_log.h"

namespace tarvik::testing {
namespace {

// Runs `body` in a child process and returns its exit status, 128 + the
// signal that ended it, or -1 when it still ran after the bound (it is
// killed then).
int InChild(const std::function<int()>& body, std::chrono::milliseconds bound) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  if (child < 0) return -1;
  const auto until = std::chrono::steady_clock::now() + HangBound(bound);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The dialog signal is sent once, by the watch below.
bool g_dialog_signal_sent = false;

// One SIGTERM as the window's destruction begins, and the events a wait
// for the worker handles at that moment.
void SignalInTeardown() {
  ::raise(SIGTERM);
  QCoreApplication::processEvents();
}

struct Case {
  std::string name;
  std::string mode;
  std::string flags;
  bool up_to_date;
  // The first SIGTERM: before the window exists, or once a dialog is open.
  bool before_window;
};

TEST(UpdaterSignals, ACancelInADialogAndASignalInTheTeardownEndTheRunCleanly) {
  const Case cases[] = {
      {"question dialog", "0", "1", false, false},
      {"result dialog", "0", "1", true, false},
      {"closed box", "0", "0", true, false},
      {"setup file dialog", "1", "1", true, false},
      {"before the window", "0", "1", false, true},
  };
  ScratchDir runtime;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSite site;
    WriteFile(site.app() + "Korvane", "the wizard");
    WriteFile(site.app() + "a.txt", "version 1");
    WriteFile(site.manifest_path(),
              Manifest(Folder(".", Publish(site, "Korvane", "the wizard") +
                                       Publish(site, "a.txt", c.up_to_date ? "version 1" : "version 2"))));
    const std::string marker = site.scratch() + "/dialog-signalled";
    std::vector<std::string> parameters = {
        "1", c.mode, c.flags, site.manifest_url(), " ", "GB", site.app(), site.app() + "Korvane", "Korvane 1.001",
        "UpDate Korvane 1.001"};
    if (c.mode == "1") {
      for (const std::string& setup : {site.app() + "Korvane", std::string("-2"), std::string("Korvane"),
                                       std::string("Korvane 1.001"), std::string("1.15.308")}) {
        parameters.push_back(setup);
      }
    }
    const size_t log_before = ReadFile(updater::UpdateLogPath()).size();

    const int status = InChild(
        [&] {
          updater_ui::CatchCancelSignals();
          int argc = 1;
          char name[] = "Updater";
          char* argv[] = {name, nullptr};
          QApplication application(argc, argv);
          updater_ui::SetTeardownHook(SignalInTeardown);
          QTimer watch;
          QObject::connect(&watch, &QTimer::timeout, [&] {
            if (g_dialog_signal_sent || QApplication::activeModalWidget() == nullptr) return;
            g_dialog_signal_sent = true;
            WriteFile(marker, "");
            ::raise(SIGTERM);
          });
          if (c.before_window) {
            ::raise(SIGTERM);
          } else {
            watch.start(10);
          }
          return updater_ui::RunUpdaterWindow(parameters);
        },
        std::chrono::seconds(60));

    EXPECT_EQ(status, 0) << "128 + n: ended by signal n (11: a crash)";
    EXPECT_EQ(ReadFile(site.app() + "a.txt"), "version 1") << "nothing was installed";
    EXPECT_FALSE(Exists(site.app() + "Tmp/.install-journal"));
    // The log beside the program is shared with every other Updater run
    // from this folder, some perhaps at this moment: this run's lines are
    // the ones that name its own folder, and the end that follows them.
    const std::string log = ReadFile(updater::UpdateLogPath()).substr(log_before);
    const size_t own = log.find("no release key " + site.app());
    if (c.before_window) {
      EXPECT_EQ(own, std::string::npos) << "the run ended before it began\n" << log;
      EXPECT_TRUE(site.Gets(0).empty());
    } else {
      EXPECT_TRUE(Exists(marker)) << "no dialog opened";
      ASSERT_NE(own, std::string::npos) << log;
      EXPECT_NE(log.find("[End]", own), std::string::npos) << log;
    }
  }
}

// Signals that nobody reads for a while (the teardown has ended the
// notifier, or the window's thread is busy) fill the pipe: the handler
// must not block the thread the signal landed on, and the interrupted code
// keeps its errno.
TEST(UpdaterSignals, AFloodOfSignalsNeitherBlocksNorChangesErrno) {
  const int status = InChild(
      [] {
        updater_ui::CatchCancelSignals();
        for (int i = 0; i < 70000; ++i) {
          errno = ENOSPC;
          ::raise(SIGTERM);
          if (errno != ENOSPC) return 1;
        }
        return 0;
      },
      std::chrono::seconds(5));
  EXPECT_EQ(status, 0) << "-1: the handler blocked on the full pipe; 1: errno changed";
}

}  // namespace
}  // namespace tarvik::testing
