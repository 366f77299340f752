// The whole update path with the real programs on a virtual X display (the
// test runs itself under xvfb-run): wizard v1 installed in a scratch folder,
// release v2 published with tarvik_release on a private nginx and named by
// "Url" in the settings. The wizard starts its check, writes out and starts
// the Updater it carries (flags 7), the Updater downloads, shows itself and
// asks; Return answers Yes; the wizard gets mClose and ends, the Updater
// installs, starts v2 and reports mUpdateDone, which v2 records. Also: an
// installation already up to date, an unreachable server, a tampered release
// file, a packaged installation, and a second Updater with the same caption.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/file_version.h"
#include "platform/registry.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/process.h"
#include "tests/support/window_manager.h"
#include "tests/support/program_folder.h"
#include "tools/web_server/nginx_instance.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::testing::Child;
using tarvik::testing::Output;
using tarvik::testing::ProgramFolder;
using tarvik::testing::WaitFor;
using tarvik::testing::WindowIds;
using tarvik::testing::WindowManager;

constexpr char kCaption[] = "Korvane 1.001";
constexpr char kUpdaterCaption[] = "UpDate Korvane 1.001";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The wizard with another version note: same length, so only the note's
// text changes ("1.1.0.0" becomes `version`).
void WriteWizardVersion(const std::string& from, const std::string& to, const std::string& version) {
  std::string bytes = ReadAll(from);
  const std::string note = std::string("Tarvik\0\0", 8) + "1.1.0.0";
  const size_t at = bytes.find(note);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 8, version.size(), version);
  WriteAll(to, bytes);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

// The files of an installation: the wizard, the library, the catalogues.
void LayOut(const std::string& folder, const std::string& wizard_version) {
  const std::string bin = ProgramFolder();
  fs::create_directories(folder);
  WriteWizardVersion(bin + "/Korvane", folder + "/Korvane", wizard_version);
  fs::copy_file(bin + "/../lib/libTarvik_32.so", folder + "/libTarvik_32.so", fs::copy_options::overwrite_existing);
  fs::copy(bin + "/locale", folder + "/locale", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The first visible window captioned `caption` once one shows within
// `limit`, "" when none does.
std::string FirstWindow(const std::string& caption, std::chrono::milliseconds limit) {
  std::string found;
  WaitFor([&] {
    const std::vector<std::string> ids = WindowIds(caption);
    if (!ids.empty()) found = ids.front();
    return !found.empty();
  }, limit);
  return found;
}

pid_t WindowPid(const std::string& id) { return static_cast<pid_t>(std::atoi(Output("xdotool getwindowpid " + id).c_str())); }

// Presses Return in the Updater's dialog (captioned "UpDate") once it shows.
bool AnswerDialog() {
  const std::string id = FirstWindow("UpDate", 60s);
  if (id.empty()) return false;
  std::this_thread::sleep_for(300ms);
  Output("timeout 10 xdotool windowfocus " + id + " sleep 0.2 key Return 2>/dev/null");
  return WaitFor([&] { return WindowIds("UpDate").empty(); }, 10s);
}

// The Updater's dialog (captioned "UpDate") once it shows and has settled.
std::string UpdaterDialog() {
  if (FirstWindow("UpDate", 60s).empty()) return "";
  std::this_thread::sleep_for(500ms);
  return FirstWindow("UpDate", 1s);
}

// Return typed into whatever window has the keyboard focus, as a user
// would; true once the Updater's dialog is gone.
bool PressReturnWhereTheFocusIs() {
  Output("xdotool key Return 2>/dev/null");
  return WaitFor([] { return WindowIds("UpDate").empty(); }, 10s);
}

// The parameters of a running program, after its name.
std::vector<std::string> ProgramArguments(pid_t pid) {
  const std::string text = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, '\0');) arguments.push_back(item);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

class UpdatePath : public ::testing::Test {
 protected:
  UpdatePath() {
    const std::string runtime = scratch_.path() + "/run";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // In the sanitizer build: libdbus keeps memory until exit.
    ::setenv("LSAN_OPTIONS", ("suppressions=" + ProgramFolder() + "/korvane_third_party_leaks.supp").c_str(), 1);
    LayOut(app(), "1.1.0.0");
    LayOut(release(), "1.1.0.2");
    fs::create_directories(scratch_.path() + "/nginx");
    fs::create_directories(www() + "/update");
    std::string failure;
    nginx_ = tarvik::web_server::NginxInstance::Start(scratch_.path() + "/nginx", www(), false, failure);
    if (!nginx_) throw std::runtime_error(failure);
    auto key = tarvik::platform::RegistryKey::Create(tarvik::platform::Hive::kCurrentUser, "Software\\Korvane");
    if (!key) throw std::runtime_error("no settings key");
    key->WriteString("Url", nginx_->Origin() + "/update/Korvane.xml");
  }
  // Ends every program still running from the installation folder (the
  // Updater and the wizards it started are not the test's children) and
  // waits for them, so none outlives its scratch folder.
  ~UpdatePath() override { tarvik::testing::EndProgramsRunningFrom(app()); }

  std::string app() const { return scratch_.path() + "/app"; }
  std::string release() const { return scratch_.path() + "/release"; }
  std::string www() const { return scratch_.path() + "/www"; }

  // Publishes the release folder: its manifest (signed, with the key the
  // installation trusts, when `signed_release`) and its files.
  void Publish(bool signed_release = false) {
    const std::string tool = ProgramFolder() + "/tarvik_release";
    std::string command;
    if (signed_release) {
      command = tool + " keygen " + scratch_.path() + "/release.key " + app() + "/ReleaseKey.pub >/dev/null 2>&1 && ";
    }
    command += tool + " manifest " + (signed_release ? "--key " + scratch_.path() + "/release.key " : "") +
               release() + " " + www() + "/update/Korvane.xml >/dev/null 2>&1 && cp -a " + release() + " " + www() +
               "/update/Korvane";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string Setting(const std::string& name) const {
    const auto key = tarvik::platform::RegistryKey::Open(tarvik::platform::Hive::kCurrentUser, "Software\\Korvane");
    if (!key) return "";
    return key->ReadString(name).value_or("");
  }

  std::unique_ptr<Child> StartWizard() { return std::make_unique<Child>(std::vector<std::string>{app() + "/Korvane"}); }

  std::string UpdateLog() const { return ReadAll(app() + "/UpdateLog.txt"); }

  // A wizard that has been finished once in `language`: it opens on the
  // connection page, where a click on the title band does nothing.
  void StoreFinishedRun(const std::string& language) {
    auto key = tarvik::platform::RegistryKey::Create(tarvik::platform::Hive::kCurrentUser, "Software\\Korvane");
    ASSERT_TRUE(key);
    key->WriteDword("FirstStart", 0);
    key->WriteString("Language", language);
  }

  std::unique_ptr<WindowManager> StartWindowManager() {
    auto wm = std::make_unique<WindowManager>(scratch_.path() + "/cache");
    EXPECT_TRUE(wm->Ready());
    return wm;
  }

  // The wizard's window, once shown, made active by a click on its title
  // band as if the user had just worked in it.
  static std::string ClickedWizard() {
    if (FirstWindow(kCaption, 20s).empty()) return "";
    std::this_thread::sleep_for(300ms);
    const std::string id = FirstWindow(kCaption, 1s);
    if (id.empty()) return "";
    Output("xdotool mousemove --window " + id + " 509 30 click 1 2>/dev/null");
    WaitFor([&] { return tarvik::testing::ActiveWindow() == id; }, 5s);
    return id;
  }

  tarvik::testing::PrivateSettings settings_;
  tarvik::testing::ScratchDir scratch_;
  std::unique_ptr<tarvik::web_server::NginxInstance> nginx_;
};

const std::regex kDate(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");

TEST_F(UpdatePath, NewReleaseIsDownloadedInstalledAndTheNewWizardStarted) {
  Publish();
  auto wizard = StartWizard();
  // Downloaded without a question; then the Updater shows itself and asks.
  ASSERT_TRUE(WaitFor([] { return !WindowIds(kUpdaterCaption).empty(); }, 60s)) << UpdateLog();
  EXPECT_FALSE(WindowIds(kCaption).empty());
  ASSERT_TRUE(AnswerDialog()) << "no question";
  // The wizard is asked to close and ends.
  EXPECT_EQ(wizard->Wait(30s), std::optional<int>(0));
  // The result dialog, after the installation and the restart.
  ASSERT_TRUE(AnswerDialog()) << UpdateLog();
  EXPECT_EQ(tarvik::platform::FileVersionText(app() + "/Korvane"), "1.1.0.2");
  const std::string restarted_window = FirstWindow(kCaption, 20s);
  ASSERT_FALSE(restarted_window.empty());
  const pid_t restarted = WindowPid(restarted_window);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(restarted) + "/exe").string(), app() + "/Korvane");
  EXPECT_EQ(ReadAll(app() + "/locale/de/LC_MESSAGES/default.mo"),
            ReadAll(release() + "/locale/de/LC_MESSAGES/default.mo"));
  EXPECT_TRUE(WaitFor([&] { return std::regex_match(Setting("LastUpdateDate"), kDate); }, 10s));
  EXPECT_TRUE(std::regex_match(Setting("LastUrlDate"), kDate)) << Setting("LastUrlDate");
  const std::string log = UpdateLog();
  for (const char* line : {"Send: mShowed", "Send: mNeedUpdate", "Receive: mStartUpdate", "Send: mClose",
                           "Send: mUpdateDone"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(UpdatePath, AlreadyUpdatedShowsNothingAndSavesTheDates) {
  LayOut(release(), "1.1.0.0");
  Publish();
  auto wizard = StartWizard();
  ASSERT_TRUE(WaitFor([&] { return std::regex_match(Setting("LastUpdateDate"), kDate); }, 60s)) << UpdateLog();
  EXPECT_TRUE(WindowIds(kUpdaterCaption).empty());
  EXPECT_TRUE(WindowIds("UpDate").empty());
  EXPECT_NE(UpdateLog().find("Send: mAlreadyUpdated"), std::string::npos);
  EXPECT_FALSE(wizard->Wait(100ms).has_value());
}

TEST_F(UpdatePath, UnreachableServerTellsTheWizardQuietly) {
  auto key = tarvik::platform::RegistryKey::Create(tarvik::platform::Hive::kCurrentUser, "Software\\Korvane");
  key->WriteString("Url", nginx_->Origin() + "/missing/Korvane.xml");
  auto wizard = StartWizard();
  ASSERT_TRUE(WaitFor([&] { return UpdateLog().find("Send: mErrorDownloading") != std::string::npos; }, 60s));
  EXPECT_TRUE(WindowIds(kUpdaterCaption).empty());
  EXPECT_EQ(Setting("LastUpdateDate"), "");
  EXPECT_FALSE(wizard->Wait(100ms).has_value());
}

TEST_F(UpdatePath, TamperedFileInstallsNothingAndTheWizardHearsOfIt) {
  Publish(true);
  // Changed on the server after the manifest was written, same length.
  std::string bytes = ReadAll(www() + "/update/Korvane/Korvane");
  bytes[bytes.size() / 2] ^= 0x5A;
  WriteAll(www() + "/update/Korvane/Korvane", bytes);
  const std::string installed = ReadAll(app() + "/Korvane");
  auto wizard = StartWizard();
  ASSERT_TRUE(WaitFor([] { return !WindowIds(kUpdaterCaption).empty(); }, 60s)) << UpdateLog();
  ASSERT_TRUE(AnswerDialog());
  EXPECT_EQ(wizard->Wait(30s), std::optional<int>(0));
  ASSERT_TRUE(AnswerDialog()) << UpdateLog();  // "UPDATE ERROR"
  EXPECT_EQ(ReadAll(app() + "/Korvane"), installed);
  EXPECT_NE(UpdateLog().find("Send: mErrorUpdating"), std::string::npos) << UpdateLog();
}

TEST_F(UpdatePath, PackagedInstallationRunsNoCheck) {
  Publish();
  WriteAll(app() + "/PACKAGED", "");
  auto wizard = StartWizard();
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(app() + "/UpdateLog.txt"));
  EXPECT_TRUE(WindowIds(kUpdaterCaption).empty());
  EXPECT_EQ(tarvik::platform::FileVersionText(app() + "/Korvane"), "1.1.0.0");
}

TEST_F(UpdatePath, SecondUpdaterWithTheSameCaptionEndsAtOnce) {
  Publish();
  auto wizard = StartWizard();
  ASSERT_TRUE(WaitFor([] { return !WindowIds(kUpdaterCaption).empty(); }, 60s)) << UpdateLog();
  // A copy of the Updater the wizard wrote out (it removes its own file).
  const std::string first_window = FirstWindow(kUpdaterCaption, 1s);
  ASSERT_FALSE(first_window.empty());
  const pid_t first = WindowPid(first_window);
  const std::string copy = scratch_.path() + "/Updater";
  fs::copy_file("/proc/" + std::to_string(first) + "/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  Child second({copy, "1", "0", "0", nginx_->Origin() + "/update/Korvane.xml", " ", " ", app(), app() + "/Korvane",
                kCaption, kUpdaterCaption});
  EXPECT_EQ(second.Wait(10s), std::optional<int>(0));
  EXPECT_EQ(WindowIds(kUpdaterCaption).size(), 1u);
  ASSERT_TRUE(AnswerDialog());
  EXPECT_TRUE(wizard->Wait(30s).has_value());
  ASSERT_TRUE(AnswerDialog());
}

// Under a window manager that keeps new windows from taking the focus
// away from the window the user works in: the user has just clicked in the
// German wizard; the Updater's question comes up on top of it with the
// focus, in German, so that Return answers it. After the installation
// "UPDATING SUCCESSFULLY COMPLETED" is on top and active, nothing covers
// it, and the new wizard comes up once it is answered; the Updater ends.
TEST_F(UpdatePath, UnderAWindowManagerTheUpdatersMessagesAreOnTopAndActive) {
  StoreFinishedRun("DE");
  auto wm = StartWindowManager();
  Publish();
  auto wizard = StartWizard();
  const std::string clicked = ClickedWizard();
  ASSERT_FALSE(clicked.empty());
  EXPECT_EQ(tarvik::testing::ActiveWindow(), clicked) << tarvik::testing::StackingText();

  const std::string question = UpdaterDialog();
  ASSERT_FALSE(question.empty()) << UpdateLog();
  tarvik::testing::ScreenshotOfDisplay("e2e_wm_update_question");
  EXPECT_TRUE(tarvik::testing::TopAndActive(question)) << tarvik::testing::StackingText();
  EXPECT_TRUE(tarvik::testing::StackedAbove(question, clicked)) << tarvik::testing::StackingText();
  const pid_t updater = WindowPid(question);
  const std::vector<std::string> arguments = ProgramArguments(updater);
  ASSERT_GE(arguments.size(), 10u);
  EXPECT_EQ(arguments[5], "DE");
  ASSERT_TRUE(tarvik::testing::ActiveWindow() == question) << tarvik::testing::StackingText();
  // A click in the wizard while the question waits gives the wizard the
  // focus, but the question stays above it; a click on the question gives
  // the focus back, and Return answers it.
  Output("xdotool mousemove --window " + clicked + " 509 30 click 1 2>/dev/null");
  EXPECT_TRUE(WaitFor([&] { return tarvik::testing::ActiveWindow() == clicked; }, 5s))
      << tarvik::testing::StackingText();
  std::this_thread::sleep_for(300ms);
  tarvik::testing::ScreenshotOfDisplay("e2e_wm_update_question_after_a_click_in_the_wizard");
  EXPECT_TRUE(tarvik::testing::StackedAbove(question, clicked)) << tarvik::testing::StackingText();
  Output("xdotool mousemove --window " + question + " 205 100 click 1 2>/dev/null");
  EXPECT_TRUE(WaitFor([&] { return tarvik::testing::ActiveWindow() == question; }, 5s))
      << tarvik::testing::StackingText();
  ASSERT_TRUE(PressReturnWhereTheFocusIs()) << "the question did not have the focus";
  EXPECT_EQ(wizard->Wait(30s), std::optional<int>(0));

  const std::string result = UpdaterDialog();
  ASSERT_FALSE(result.empty()) << UpdateLog();
  tarvik::testing::ScreenshotOfDisplay("e2e_wm_update_done");
  EXPECT_TRUE(tarvik::testing::TopAndActive(result)) << tarvik::testing::StackingText();
  EXPECT_TRUE(WindowIds(kCaption).empty()) << "the new wizard came before the result was answered";
  ASSERT_TRUE(PressReturnWhereTheFocusIs()) << "the result did not have the focus";
  ASSERT_TRUE(WaitFor([] { return !WindowIds(kCaption).empty(); }, 20s));
  EXPECT_TRUE(WindowIds(kUpdaterCaption).empty()) << "the Updater's window stands beside the new wizard";
  EXPECT_EQ(tarvik::platform::FileVersionText(app() + "/Korvane"), "1.1.0.2");
  EXPECT_TRUE(WaitFor([&] { return ::kill(updater, 0) != 0; }, 20s)) << "the Updater did not end";
  EXPECT_TRUE(WaitFor([&] { return std::regex_match(Setting("LastUpdateDate"), kDate); }, 10s));
  // The new wizard has heard how the installation went and runs no check
  // of its own (it would be due a second after its start).
  std::this_thread::sleep_for(1500ms);
  tarvik::testing::ScreenshotOfDisplay("e2e_wm_restarted_wizard");
  EXPECT_EQ(UpdateLog().find("Send: mAlreadyUpdated"), std::string::npos) << UpdateLog();
}

// The same window manager, a release that fails its check while it is
// installed: "UPDATE ERROR" is on top and active.
TEST_F(UpdatePath, UnderAWindowManagerTheUpdateErrorIsOnTopAndActive) {
  StoreFinishedRun("GB");
  auto wm = StartWindowManager();
  Publish(true);
  std::string bytes = ReadAll(www() + "/update/Korvane/Korvane");
  bytes[bytes.size() / 2] ^= 0x5A;
  WriteAll(www() + "/update/Korvane/Korvane", bytes);
  auto wizard = StartWizard();
  ASSERT_FALSE(ClickedWizard().empty());
  const std::string question = UpdaterDialog();
  ASSERT_FALSE(question.empty()) << UpdateLog();
  EXPECT_TRUE(tarvik::testing::TopAndActive(question)) << tarvik::testing::StackingText();
  ASSERT_TRUE(PressReturnWhereTheFocusIs());
  EXPECT_EQ(wizard->Wait(30s), std::optional<int>(0));
  const std::string error = UpdaterDialog();
  ASSERT_FALSE(error.empty()) << UpdateLog();
  tarvik::testing::ScreenshotOfDisplay("e2e_wm_update_error");
  EXPECT_TRUE(tarvik::testing::TopAndActive(error)) << tarvik::testing::StackingText();
  EXPECT_TRUE(WindowIds(kCaption).empty()) << "the wizard came back before the error was answered";
  ASSERT_TRUE(PressReturnWhereTheFocusIs()) << "the error did not have the focus";
  EXPECT_TRUE(WaitFor([] { return !WindowIds(kCaption).empty(); }, 20s)) << "the wizard did not come back";
  EXPECT_NE(UpdateLog().find("Send: mErrorUpdating"), std::string::npos) << UpdateLog();
}

// The Updater started by itself with the wait flag alone (it asks and tells
// the user itself) while the user works in the wizard's window: each of
// its dialogs comes up on top of the wizard with the focus, and stays
// above the wizard when the user clicks there.
TEST_F(UpdatePath, UnderAWindowManagerEachDialogOfAnUpdaterStartedByItselfIsOnTopAndActive) {
  struct Case {
    const char* name;
    bool new_release;
    const char* manifest;
    const char* sent;  // what the Updater tells the wizard before it asks or tells
    const char* answer;
  };
  const Case cases[] = {
      {"new_updates_found", true, "/update/Korvane.xml", "Send: mNeedDownload", "Escape"},
      {"new_updates_not_found", false, "/update/Korvane.xml", "Send: mAlreadyUpdated", "Return"},
      {"download_error", false, "/missing/Korvane.xml", "Send: mErrorDownloading", "Return"},
  };
  WriteAll(app() + "/PACKAGED", "");  // the wizard runs no check of its own
  StoreFinishedRun("GB");
  auto wm = StartWindowManager();
  const std::string updater = scratch_.path() + "/alone/Updater";
  fs::create_directories(scratch_.path() + "/alone");
  fs::copy_file(ProgramFolder() + "/updater_e2e/Updater", updater);
  fs::permissions(updater, fs::perms::owner_all);
  auto wizard = StartWizard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayOut(release(), c.new_release ? "1.1.0.2" : "1.1.0.0");
    fs::remove_all(www() + "/update/Korvane");
    Publish();
    fs::remove(scratch_.path() + "/alone/UpdateLog.txt");
    const std::string clicked = ClickedWizard();
    ASSERT_FALSE(clicked.empty());
    Child alone({updater, "1", "0", "1", nginx_->Origin() + c.manifest, " ", "GB", app(), app() + "/Korvane", kCaption,
                 "UpDate Alone"});
    const std::string dialog = UpdaterDialog();
    ASSERT_FALSE(dialog.empty()) << ReadAll(scratch_.path() + "/alone/UpdateLog.txt");
    tarvik::testing::ScreenshotOfDisplay(std::string("e2e_wm_alone_") + c.name);
    EXPECT_NE(ReadAll(scratch_.path() + "/alone/UpdateLog.txt").find(c.sent), std::string::npos);
    EXPECT_TRUE(tarvik::testing::TopAndActive(dialog)) << tarvik::testing::StackingText();
    Output("xdotool mousemove --window " + clicked + " 509 30 click 1 2>/dev/null");
    EXPECT_TRUE(WaitFor([&] { return tarvik::testing::ActiveWindow() == clicked; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(tarvik::testing::StackedAbove(dialog, clicked)) << tarvik::testing::StackingText();
    Output("xdotool mousemove --window " + dialog + " 205 100 click 1 2>/dev/null");
    EXPECT_TRUE(WaitFor([&] { return tarvik::testing::ActiveWindow() == dialog; }, 5s))
        << tarvik::testing::StackingText();
    Output(std::string("xdotool key ") + c.answer + " 2>/dev/null");
    EXPECT_TRUE(alone.Wait(30s).has_value()) << "the Updater still waits";
    // Esc on the question is NO: the installed wizard stays as it was.
    EXPECT_EQ(tarvik::platform::FileVersionText(app() + "/Korvane"), "1.1.0.0")
        << ReadAll(scratch_.path() + "/alone/UpdateLog.txt");
  }
  EXPECT_TRUE(wizard->Running());
}

}  // namespace

// Runs the tests on a virtual X display of their own.
int main(int argc, char** argv) {
  tarvik::testing::RestartOnOwnDisplay(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
