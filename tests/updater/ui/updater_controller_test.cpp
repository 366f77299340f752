// The Updater window's reactions without widgets: a recording view, worker
// and wizard stand in for the window, clsThread and the wizard's window.
#include <gtest/gtest.h>

#include <functional>

#include "updater/link/link_message.h"
#include "updater/ui/short_path.h"
#include "updater/ui/updater_arguments.h"
#include "updater/ui/updater_controller.h"

namespace tarvik::updater_ui {
namespace {

// Drives the Updater window's controller and its argument and path helpers from plain test code
// and checks what they do. One Recorder is passed to the controller as view, worker and wizard at
// once, so calls through all three interfaces land in a single list and their relative order can
// be compared. A test sets the recorder's answers, feeds states through OnState or codes through
// OnLinkMessage, then compares Actions() exactly or looks for single events with Has(). Worker
// calls only record, so each later state has to be fed in by the test itself. Tests with several
// steps clear the list between them.
struct Recorder : UpdaterView, WorkerPort, WizardPort {
  std::vector<std::string> events;
  bool shown = false;
  // Yes by default, so a question leads on to the install unless a test sets this to false.
  bool answer = true;
  // The process id behind the wizard's window; 0 stands for no window found.
  pid_t wizard = 4242;
  int wizard_alive_looks = 3;  // the wizard's process ends after this many looks
  // False plays a wizard whose window can no longer be reached by a post.
  bool post_ok = true;
  std::string setup_path;  // the save dialog's answer
  bool setup_starts = true;
  int looks = 0;   // ProcessMessages calls
  int sleeps = 0;  // Sleep calls
  std::function<void()> during_messages;  // what arrives while messages are handled

  void ShowReport(const updater::StateReport& r) override { events.push_back("show " + r.subtitle); }
  void ClearPage() override { events.push_back("clear"); }
  void SetWorkEnabled(bool e) override { events.push_back(e ? "enable" : "disable"); }
  bool IsShown() const override { return shown; }
  void ShowWindow() override {
    // Changing the flag as well as recording matters: the controller reads it back through
    // IsShown, and a second request to show must find the window already visible.
    shown = true;
    events.push_back("window shown");
  }
  void HideWindow() override {
    shown = false;
    events.push_back("window hidden");
  }
  // Leaves no event, so the exact lists in these tests say nothing about when the window is
  // raised.
  void BringToFront() override {}
  void SendBehind() override { events.push_back("behind"); }
  void CloseWindow() override { events.push_back("close"); }
  void ProcessMessages() override {
    // Counted before the callback runs, so a callback sees 1 during the first look and can act on
    // that look alone.
    ++looks;
    if (during_messages) during_messages();
  }
  // Only counts, so a wait that runs to its limit costs the test no real time.
  void Sleep(int) override { ++sleeps; }
  bool AskYesNo(const std::string& text) override {
    events.push_back("ask " + text);
    return answer;
  }
  void Tell(const std::string& text) override { events.push_back("tell " + text); }
  void PlainMessage(const std::string& text) override { events.push_back("box " + text); }
  std::string AskSetupPath() override {
    events.push_back("save dialog");
    return setup_path;
  }
  void Log(const std::string& line) override { events.push_back("log " + line); }
  // Hands the text back unchanged, so expected events hold the untranslated wording.
  std::string Translate(const std::string& text) override { return text; }

  bool StartCheck() override { return true; }
  bool StartDownload() override {
    events.push_back("start download");
    return true;
  }
  bool StartInstall() override {
    events.push_back("start install");
    return true;
  }
  bool StartSetup(const std::string& path) override {
    events.push_back("start setup " + path);
    return setup_starts;
  }
  void Abort(bool quiet) override { events.push_back(quiet ? "abort quiet" : "abort"); }
  void End() override { events.push_back("end"); }
  // The controller posts this date as the value of its success messages, where it appears in
  // decimal; the failure messages expected below carry 0.
  std::string ManifestDate() const override { return "1312241530"; }

  pid_t WindowProcess(const std::string&) override { return wizard; }
  // Each call uses up one look: with 3 the answers are true, true, true, then false. The counter
  // goes on below zero, so an ended process stays ended in later waits of the same test.
  bool ProcessRunning(pid_t) override { return wizard_alive_looks-- > 0; }
  bool Post(const std::string& caption, int code, uint32_t value) override {
    // Code names rather than numbers go into the event, in the form "post Korvane 1.001 mClose 0".
    // The event is recorded even when post_ok makes the call fail.
    events.push_back("post " + caption + " " + link::LinkCodeName(code) + " " + std::to_string(value));
    return post_ok;
  }
  bool PostClose(const std::string& caption) override {
    events.push_back("post close " + caption);
    return true;
  }
  bool StartProgram(const std::string& path) override {
    events.push_back("start " + path);
    return true;
  }

  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  // Events without the report lines and the log.
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const auto& e : events) {
      // rfind with start position 0 matches only at the beginning, so this is a prefix test;
      // "window shown" is kept although it contains "show".
      if (e.rfind("show ", 0) != 0 && e.rfind("log ", 0) != 0) actions.push_back(e);
    }
    return actions;
  }
};

// Exactly ten parameters, the shortest list that counts as complete, in mode 0. Only the flags
// differ between callers.
UpdaterArguments Arguments(uint32_t flags) {
  return ParseUpdaterArguments({"1", "0", std::to_string(flags), "http://h/update/Korvane.xml", "", "", "/opt/k",
                                "/opt/k/Korvane", "Korvane 1.001", "UpDate Korvane 1.001"},
                               "/cwd");
}

// Mode 1 with the setup parameters 11 to 17.
UpdaterArguments SetupArguments(uint32_t flags) {
  // The program lies in a bin folder below /opt/k here, unlike in Arguments, so that the wizard's
  // path relative to the folder has something to show.
  return ParseUpdaterArguments({"1", "1", std::to_string(flags), "http://h/update/Korvane.xml", "", "", "/opt/k",
                                "/opt/k/bin/Korvane", "Korvane 1.001", "UpDate Korvane 1.001", "/opt/t/setup-template",
                                "-2", "Korvane", "Korvane 1.001", "1.15.308", "first", "second"},
                               "/cwd");
}

// Everything but the state keeps its default, so the expected events depend on the state alone.
updater::StateReport State(uint8_t state) {
  updater::StateReport report;
  report.state = state;
  return report;
}

TEST(UpdaterArgumentsTest, ParametersAndLanguages) {
  // Nine parameters are one short of a complete list.
  EXPECT_FALSE(ParseUpdaterArguments(std::vector<std::string>(9, "x"), "/cwd").complete);
  const UpdaterArguments a = Arguments(7);
  EXPECT_TRUE(a.complete);
  EXPECT_EQ(a.flags, 7u);
  EXPECT_EQ(a.AppFolder, "/opt/k/");
  // An empty folder parameter falls back to the working directory. In each of these cases
  // AppFolder ends in exactly one slash, whether or not the input had one.
  EXPECT_EQ(ParseUpdaterArguments({"1", "x", "", "u", "", "", "", "e", "t", "c"}, "/cwd").AppFolder, "/cwd/");
  EXPECT_EQ(ParseUpdaterArguments({"1", "x", "", "u", "", "", "/a/", "e", "t", "c"}, "/cwd").AppFolder, "/a/");
  // Text that is not a number, such as "x7", gives mode 0 instead of picking out the 7.
  EXPECT_EQ(ParseUpdaterArguments({"1", "x7", "12", "u", "", "", "", "e", "t", "c"}, "/").mode, 0u);
  // The codes are matched without regard to case or surrounding blanks, several map to a language
  // with different letters, and an empty code stays empty.
  const std::vector<std::pair<std::string, std::string>> languages = {
      {"GQ", "el"}, {"IT", "it"}, {" sh ", "sr"}, {"EE", "et"}, {"cz", "cs"}, {"", ""}, {"De", "de"}};
  for (const auto& [code, language] : languages) EXPECT_EQ(InterfaceLanguage(code), language) << code;
}

TEST(ShortPathTest, FoldersGiveWayBeforeTheFileName) {
  // Stands in for measuring text on screen: one byte counts as one unit of width.
  auto fits = [](size_t width) { return [width](const std::string& text) { return text.size() <= width; }; };
  const std::string path = "Fonts\\Deep\\Deeper\\c+.ttf (3 of 3)";
  EXPECT_EQ(ShortenPath(path, fits(100)), path);
  // The full text is 33 long. Replacing "Deep" with "..." gives exactly 32, so the first folder
  // and the one nearest the file survive.
  EXPECT_EQ(ShortenPath(path, fits(32)), "Fonts\\...\\Deeper\\c+.ttf (3 of 3)");
  EXPECT_EQ(ShortenPath(path, fits(25)), "Fonts\\...\\c+.ttf (3 of 3)");
  EXPECT_EQ(ShortenPath(path, fits(20)), "...\\c+.ttf (3 of 3)");
  // The last resort is the bare file name with its counter, 15 long, returned although it does not
  // fit into 5.
  EXPECT_EQ(ShortenPath(path, fits(5)), "c+.ttf (3 of 3)");
}

TEST(UpdaterControllerTest, FlagsSevenDownloadsAsksAndInstalls) {
  Recorder r;
  UpdaterController c(Arguments(7), r, r, r);
  // With these flags the download starts without a question and the window stays hidden.
  c.OnState(State(updater::kStateNeedDownload));
  EXPECT_EQ(r.Actions(), (std::vector<std::string>{"disable", "clear", "start download"}));
  r.events.clear();
  c.OnState(State(updater::kStateDownloaded));
  // The hidden window has to appear, and the wizard has to hear of it, before the question is put;
  // the install starts only after the yes.
  EXPECT_EQ(r.Actions(),
            (std::vector<std::string>{"disable", "window shown", "post Korvane 1.001 mShowed 0",
                                      "post Korvane 1.001 mNeedUpdate 0",
                                      "ask UPDATES DOWNLOADED SUCCESFULLY, PROCEED INSTALLING?", "clear",
                                      "start install"}));
  EXPECT_TRUE(r.Has("log Send: mShowed"));
  // The yes given in the dialog is logged as the same message the wizard would send to start the
  // update.
  EXPECT_TRUE(r.Has("log Receive: mStartUpdate"));
  r.events.clear();
  c.OnState(State(updater::kStateClosingApplication));
  EXPECT_EQ(r.Actions(), (std::vector<std::string>{"post Korvane 1.001 mClose 0", "post close Korvane 1.001"}));
  // Still true although the process has ended by now: it remembers that a wizard was there to
  // close, which decides whether one is started after the install.
  EXPECT_TRUE(c.WizardRunning());
  r.events.clear();
  c.OnState(State(updater::kStateUpdated));
  // The new wizard starts once the result is answered, and hears it then.
  EXPECT_EQ(r.Actions(), (std::vector<std::string>{"tell UPDATING SUCCESSFULLY COMPLETED", "window hidden",
                                                   "start /opt/k/Korvane", "post Korvane 1.001 mUpdateDone 1312241530",
                                                   "end", "close"}));
}

// After an installation the wizard is started again: once the result shown
// here has been answered, so that its window never covers it (a hidden
// window shows itself when the wizard is asked to close); at once when the
// wizard answers the user itself. A wizard that was not running is not
// started.
TEST(UpdaterControllerTest, TheWizardRestartsAfterTheResultIsAnswered) {
  struct Case {
    uint32_t flags;
    bool shown;
    bool wizard_was_running;
    uint8_t state;
    std::vector<std::string> actions;
  };
  const std::string start = "start /opt/k/Korvane";
  const std::string done = "post Korvane 1.001 mUpdateDone 1312241530";
  const std::string failed = "post Korvane 1.001 mErrorUpdating 0";
  // Flags 5 and 4 differ only in the wait bit, value 1. With it the Updater shows the result
  // itself and restarts the wizard afterwards; without it the restart comes first, the window goes
  // behind and the wizard gets the result. Where no wizard was running, the post precedes the
  // result box and nothing is started.
  const std::vector<Case> cases = {
      {5, true, true, updater::kStateUpdated,
       {"tell UPDATING SUCCESSFULLY COMPLETED", "window hidden", start, done, "end", "close"}},
      {5, true, true, updater::kStateUpdateError, {"tell UPDATE ERROR", "window hidden", start, failed, "end", "close"}},
      {5, true, false, updater::kStateUpdated, {done, "tell UPDATING SUCCESSFULLY COMPLETED", "end", "close"}},
      {7, false, true, updater::kStateUpdated,
       {"window shown", "post Korvane 1.001 mShowed 0", "tell UPDATING SUCCESSFULLY COMPLETED", "window hidden", start,
        done, "end", "close"}},
      {4, true, true, updater::kStateUpdateError, {start, "behind", failed, "end", "close"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.flags) + (test.shown ? " shown " : " hidden ") + std::to_string(test.state));
    Recorder r;
    r.shown = test.shown;
    r.wizard = test.wizard_was_running ? 4242 : 0;
    UpdaterController c(Arguments(test.flags), r, r, r);
    c.OnState(State(updater::kStateClosingApplication));
    // Drops only the two closing requests. In the hidden case "window shown" and mShowed also come
    // from the closing state, and they stay in the list because the expected actions begin with
    // them.
    std::erase_if(r.events, [](const std::string& e) { return e.find("mClose") != std::string::npos ||
                                                              e.rfind("post close", 0) == 0; });
    // Must follow the closing state: a 0 set earlier would make the controller take the wizard as
    // not running and skip the restart.
    r.wizard = 0;  // the old wizard has gone
    c.OnState(State(test.state));
    EXPECT_EQ(r.Actions(), test.actions);
  }
}

// A cancel (a signal) while the Updater waits for the restarted wizard's
// window ends the wait at once.
TEST(UpdaterControllerTest, CancelWhileWaitingForTheRestartedWizardEndsTheWait) {
  Recorder r;
  r.shown = true;
  UpdaterController c(Arguments(5), r, r, r);
  c.OnState(State(updater::kStateClosingApplication));
  r.wizard = 0;  // the old wizard has gone and the new one never shows
  // Waiting for the old wizard to close has already counted looks; without the reset the count
  // below would include them.
  r.looks = 0;
  // Installed only now, so that the closing wait above runs undisturbed. The cancel arrives from
  // inside OnState, while the controller is still handling the state.
  r.during_messages = [&c] { c.OnCancel(); };
  c.OnState(State(updater::kStateUpdated));
  EXPECT_EQ(r.looks, 1);
  EXPECT_TRUE(r.Has("abort"));
}

TEST(UpdaterControllerTest, NoToTheQuestionAbortsAndCloses) {
  Recorder r;
  r.answer = false;
  r.shown = true;
  UpdaterController c(Arguments(5), r, r, r);
  c.OnState(State(updater::kStateDownloaded));
  // The quiet form of abort is used, as the user has just given the answer.
  EXPECT_TRUE(r.Has("abort quiet"));
  EXPECT_TRUE(r.Has("close"));
  EXPECT_FALSE(r.Has("start install"));
}

TEST(UpdaterControllerTest, HiddenRunsEndWithoutAWindow) {
  struct Case {
    uint8_t state;
    std::string post;
  };
  // Both the failed head request and the failed download reach the wizard as mErrorDownloading;
  // only the up-to-date case carries the manifest date.
  const std::vector<Case> cases = {{updater::kStateUpToDate, "post Korvane 1.001 mAlreadyUpdated 1312241530"},
                                   {updater::kStateNoNetwork, "post Korvane 1.001 mErrorNotOnline 0"},
                                   {updater::kStateHeadError, "post Korvane 1.001 mErrorDownloading 0"},
                                   {updater::kStateDownloadError, "post Korvane 1.001 mErrorDownloading 0"},
                                   {updater::kStateAborted, "post Korvane 1.001 mAborted 0"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(int(test.state));
    Recorder r;
    UpdaterController c(Arguments(7), r, r, r);
    c.OnState(State(test.state));
    // The exact list also proves that no box and no window appear, and that the wizard is told
    // before the worker ends and the window closes.
    EXPECT_EQ(r.Actions(), (std::vector<std::string>{test.post, "end", "close"}));
  }
}

// A window still hidden when the wizard must close shows itself once the
// wizard is asked to close, and says so.
TEST(UpdaterControllerTest, HiddenWindowShowsItselfWhenTheWizardMustClose) {
  Recorder r;
  // 14 lacks the wait bit, so the window goes behind the others after showing itself, which does
  // not happen with flags 7.
  UpdaterController c(Arguments(14), r, r, r);
  c.OnState(State(updater::kStateClosingApplication));
  EXPECT_EQ(r.Actions(), (std::vector<std::string>{"post Korvane 1.001 mClose 0", "post close Korvane 1.001",
                                                   "window shown", "behind", "post Korvane 1.001 mShowed 0"}));
  r.events.clear();
  // The window is visible by now, so a repeated closing state must not announce it again.
  c.OnState(State(updater::kStateClosingApplication));
  EXPECT_FALSE(r.Has("window shown"));
}

TEST(UpdaterControllerTest, WizardThatIsGoneIsNotRestarted) {
  Recorder r;
  r.wizard = 0;
  UpdaterController c(Arguments(7), r, r, r);
  c.OnState(State(updater::kStateClosingApplication));
  EXPECT_FALSE(c.WizardRunning());
  c.OnState(State(updater::kStateUpdateError));
  EXPECT_FALSE(r.Has("start /opt/k/Korvane"));
  // The result is still posted, even though no wizard was found and none is started.
  EXPECT_TRUE(r.Has("post Korvane 1.001 mErrorUpdating 0"));
}

TEST(UpdaterControllerTest, WizardThatStaysGetsTheCloseError) {
  Recorder r;
  // More looks than the controller's wait allows, so the wait gives up while the process still
  // counts as running.
  r.wizard_alive_looks = 1000;
  UpdaterController c(Arguments(7), r, r, r);
  // Posting mClose includes the wait for the process to end, so the error box is already recorded
  // when this call returns.
  c.NotifyWizard(link::mClose, 0);
  EXPECT_TRUE(r.Has("box UpDate Error: Close Korvane 1.001"));
}

// Cancel (or a signal) while the Updater waits for the wizard, to close
// before the install or to come back after it: the wait ends at that look,
// and the cancelled run shows nothing more.
TEST(UpdaterControllerTest, ACancelEndsEitherWaitForTheWizard) {
  struct Case {
    std::string name;
    uint8_t state;
    pid_t wizard;
  };
  // The first wizard has a process that outlasts the wait; the second has no window to find. Each
  // keeps its own wait going until the cancel.
  const std::vector<Case> cases = {{"wizard that does not close", updater::kStateClosingApplication, 4242},
                                   {"wizard that does not come back", updater::kStateUpdated, 0}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Recorder r;
    r.wizard = test.wizard;
    r.wizard_alive_looks = 1000;
    UpdaterController c(Arguments(link::kFlagHidden | link::kFlagAutoDownload), r, r, r);
    r.during_messages = [&] {
      // Cancels once, at the first look; later looks would pass without another cancel and show up
      // as sleeps.
      if (r.looks == 1) c.OnCancel();
    };
    c.OnState(State(test.state));
    EXPECT_TRUE(r.Has("abort"));
    EXPECT_EQ(r.sleeps, 0) << "the wait went on after the cancel";
    // A wait that went on would pause before its next look, so a single sleep already reveals it.
    EXPECT_FALSE(r.Has("window shown"));
    EXPECT_FALSE(r.Has("box UpDate Error: Close Korvane 1.001"));
  }
}

TEST(UpdaterControllerTest, WithoutTheWaitBitTheWizardAnswers) {
  Recorder r;
  UpdaterController c(Arguments(4), r, r, r);
  r.shown = true;
  c.OnState(State(updater::kStateNeedUpdate));
  // No question is asked here: the controller posts mNeedUpdate and stops until the wizard
  // replies.
  EXPECT_EQ(r.Actions(), (std::vector<std::string>{"disable", "behind", "post Korvane 1.001 mNeedUpdate 0"}));
  r.events.clear();
  c.OnLinkMessage(link::mStartUpdate);
  EXPECT_EQ(r.Actions(), (std::vector<std::string>{"clear", "start install"}));
  // From here a post fails, which the controller takes as the wizard having closed: it says so in
  // a box and closes its own window.
  r.post_ok = false;
  r.events.clear();
  c.NotifyWizard(link::mErrorUpdating, 0);
  EXPECT_TRUE(r.Has("box UpDate Error: Korvane 1.001 closed"));
  EXPECT_TRUE(r.Has("close"));
  r.events.clear();
  // A code with no known name is logged and must not break the run.
  c.OnLinkMessage(99);
  EXPECT_TRUE(r.Has("log Receive: UNKNOWN"));
}

}  // namespace
}  // namespace tarvik::updater_ui

namespace tarvik::updater_ui {
namespace {

TEST(UpdaterSetupModeTest, OrderCarriesParametersElevenOnAndTheWizardPath) {
  // No controller is involved; the order is built from the arguments and the chosen output path
  // alone.
  const updater::SetupOrder order = SetupOrderOf(SetupArguments(0), "/home/u/KorvaneSetup.exe");
  EXPECT_EQ(order.TemplatePath, "/opt/t/setup-template");
  EXPECT_EQ(order.OutputPath, "/home/u/KorvaneSetup.exe");
  // The sign survives parsing, so negative kinds are valid input.
  EXPECT_EQ(order.Record.kind, -2);
  EXPECT_EQ(order.Record.product, "Korvane");
  EXPECT_EQ(order.Record.caption, "Korvane 1.001");
  EXPECT_EQ(order.Record.version, "1.15.308");
  // Parameters 16 and 17 are carried over as a list, in their given order.
  EXPECT_EQ(order.Record.extra, (std::vector<std::string>{"first", "second"}));
  // The program path without the application folder: "/opt/k/bin/Korvane" less "/opt/k/" leaves
  // "bin/Korvane".
  EXPECT_EQ(order.Record.wizard_path, "bin/Korvane");
}

TEST(UpdaterSetupModeTest, UpToDateAsksForTheFileAndStartsGeneration) {
  Recorder r;
  r.setup_path = "/home/u/KorvaneSetup.exe";
  UpdaterController c(SetupArguments(link::kFlagWait), r, r, r);
  c.OnState(State(updater::kStateUpToDate));
  EXPECT_TRUE(r.Has("save dialog"));
  EXPECT_TRUE(r.Has("start setup /home/u/KorvaneSetup.exe"));
  // In mode 0 this state ends the run; in setup mode the run has to stay open, since the result of
  // the generation arrives as a later state.
  EXPECT_FALSE(r.Has("end"));
  EXPECT_FALSE(r.Has("close"));
}

TEST(UpdaterSetupModeTest, CancelledDialogOrRefusedStartEndTheRun) {
  struct Case {
    std::string path;
    bool starts;
    std::string post;
  };
  // An empty path means the dialog was cancelled and counts as an abort; a path whose generation
  // cannot start is a setup error. Either way the wizard hears of it and the worker is ended.
  const std::vector<Case> cases = {{"", true, "post Korvane 1.001 mAborted 0"},
                                   {"/x/KorvaneSetup.exe", false, "post Korvane 1.001 mErrorGenSetup 0"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.post);
    Recorder r;
    r.setup_path = test.path;
    r.setup_starts = test.starts;
    UpdaterController c(SetupArguments(link::kFlagWait), r, r, r);
    c.OnState(State(updater::kStateUpToDate));
    EXPECT_TRUE(r.Has(test.post));
    EXPECT_TRUE(r.Has("end"));
  }
}

TEST(UpdaterSetupModeTest, GenerationEndsTellTheWizard) {
  // Three different failures share one message to the wizard; only success has its own code and
  // carries the date.
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {updater::kStateSetupGenerated, "post Korvane 1.001 mGenSetupDone 1312241530"},
      {updater::kStateCompressError, "post Korvane 1.001 mErrorGenSetup 0"},
      {updater::kStateCompressionCheckError, "post Korvane 1.001 mErrorGenSetup 0"},
      {updater::kStateSetupError, "post Korvane 1.001 mErrorGenSetup 0"}};
  for (const auto& [state, post] : cases) {
    SCOPED_TRACE(int(state));
    Recorder r;
    UpdaterController c(SetupArguments(link::kFlagWait), r, r, r);
    c.OnState(State(state));
    // Although the wait bit is set, no result box is expected: in setup mode the wizard alone
    // reports the outcome.
    EXPECT_EQ(r.Actions(), (std::vector<std::string>{post, "end", "close"}));
  }
}

}  // namespace
}  // namespace tarvik::updater_ui
