// The wizard's TUpdater on a scripted system: when a check is due, the
// parameters it passes, writing the carried Updater by its version note,
// the link messages with the date decoding, and the dates in the settings
// key (a private one).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/file_version.h"
#include "platform/registry.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"
#include "updater/link/link_message.h"
#include "wizard/update/updater_launch.h"

namespace korvane::update {
namespace {

namespace link = tarvik::link;

struct FakeSystem : UpdateSystem {
  std::time_t now = 1760000000;
  bool online = true;
  pid_t updater_window = 0;
  // Number of looks at the started process that still find it running.
  int running_looks = 2;
  std::vector<std::string> posts;
  std::vector<std::vector<std::string>> starts;
  // Called from within a look at the started process, the moment at which a test can examine the
  // Updater file on disk before the launch has finished.
  std::function<void()> while_running;

  std::time_t Now() override { return now; }
  bool NetworkAvailable() override { return online; }
  pid_t WindowProcess(const std::string&) override { return updater_window; }
  // Records caption and code name but not the data word. Success depends on updater_window, so a
  // test that wants a message to count as delivered must set a window process first.
  bool Post(const std::string& caption, int code, uint32_t) override {
    posts.push_back(caption + " " + link::LinkCodeName(code));
    return updater_window != 0;
  }
  bool PostClose(const std::string& caption) override {
    posts.push_back(caption + " close");
    return true;
  }
  pid_t Start(const std::string& program, const std::vector<std::string>& arguments, std::string&) override {
    starts.push_back(arguments);
    // The program goes in front of its arguments, so in a recorded start index 0 is the path and
    // the first argument is at index 1.
    starts.back().insert(starts.back().begin(), program);
    return 777;
  }
  bool Running(pid_t) override {
    if (while_running) {
      auto call = std::move(while_running);
      call();
    }
    // With the initial 2, two looks answer true and the third false. The counter is not reset
    // between launches, so later ones in the same test find the process gone at the first look
    // unless the test sets it again.
    return running_looks-- > 0;
  }
  void ProcessMessages() override {}
  void Sleep(int) override {}
  void RestoreAndFront() override {}
};

class TUpdaterTest : public ::testing::Test {
 protected:
  // The updater is bound to system_ here, which works because system_ is declared, and so
  // constructed, before updater_.
  TUpdaterTest() : updater_(system_) {
    updater_.AppFolder = scratch_.path() + "/";
    updater_.AppExe = scratch_.path() + "/Korvane";
    updater_.AppTitle = "Korvane 1.001";
    updater_.UpdaterTitle = "UpDate Korvane 1.001";
    updater_.DefaultUrl = "http://h/update/Korvane.xml";
    // The view is taken anew at each call, so a test that changes or clears image_ also changes
    // the program the updater carries.
    updater_.UpdaterImage = [this] { return std::string_view(image_); };
    updater_.OnMessage = [this](const std::string& text) { messages_.push_back(text); };
    updater_.OnQuestion = [this](const std::string& text) {
      questions_.push_back(text);
      return answer_;
    };
    // The sample must bear the version note kUpdaterVersion, because the tests compare the written
    // file's version with that constant.
    std::ifstream in(TARVIK_VERSIONED_SAMPLE, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Reads the settings key afresh instead of asking the updater, and tells a missing key from a
  // missing value, so a test can prove that nothing was saved.
  std::string Stored(const std::string& name) {
    const auto key = tarvik::platform::RegistryKey::Open(tarvik::platform::Hive::kCurrentUser, "Software\\Korvane");
    return key ? key->ReadString(name).value_or("<none>") : "<no key>";
  }

  // Declared first so that the private settings are in place before the updater is constructed and
  // go away only after it is destroyed.
  tarvik::testing::PrivateSettings settings_;
  tarvik::testing::ScratchDir scratch_;
  FakeSystem system_;
  TUpdater updater_;
  std::string image_;
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
  bool answer_ = false;
};

TEST(UpdateDates, TextRoundTripsAndBadTextsAreNoDate) {
  // The middle value is midnight UTC on 29 February 2000, a leap day, and the last is the scripted
  // clock's own time.
  for (std::time_t date : {std::time_t{1734100200}, std::time_t{951782400}, std::time_t{1760000000}}) {
    const std::string text = DateText(date);
    EXPECT_EQ(ParseDateText(text), std::optional<std::time_t>(date)) << text;
  }
  // Zero means that there is no date. Its text is empty, and the loop below shows that the empty
  // text is not read back as a date.
  EXPECT_EQ(DateText(0), "");
  // Each text breaks one rule: not empty, year first, month at most 12, nothing after the seconds,
  // and the time of day present.
  for (const char* bad : {"", "13.12.2024 15:30", "2024-13-01 00:00:00", "2024-12-13 15:30:00x", "2024-12-13"}) {
    EXPECT_FALSE(ParseDateText(bad)) << bad;
  }
}

// A wizard the Updater has started again after installing hears the
// result (mUpdateDone or mErrorUpdating) before its own check is due, and
// then runs none; a manual check still runs, and other results do not
// stop the automatic one.
TEST_F(TUpdaterTest, AnInstallationResultHeardFirstMakesTheAutomaticCheckNeedless) {
  struct Case {
    int8_t code;
    bool manual;
    bool launched;
  };
  // The first and third rows differ only in the manual flag, which shows that the flag alone
  // overrides a result already heard.
  for (const Case& c : {Case{link::mUpdateDone, false, false}, Case{link::mErrorUpdating, false, false},
                        Case{link::mUpdateDone, true, true}, Case{link::mAlreadyUpdated, false, true},
                        Case{link::mErrorDownloading, false, true}}) {
    SCOPED_TRACE(link::LinkCodeName(c.code) + (c.manual ? " manual" : " automatic"));
    // A new updater for each row keeps a result heard in one case from suppressing the check in
    // the next. The system is shared, so its starts are cleared instead.
    TUpdater updater(system_);
    updater.AppFolder = scratch_.path() + "/";
    updater.UpdaterImage = [this] { return std::string_view(image_); };
    system_.starts.clear();
    updater.HandleLinkMessage(c.code, 0);
    EXPECT_EQ(updater.CheckForUpdates(c.manual), c.launched);
    EXPECT_EQ(system_.starts.size(), c.launched ? 1u : 0u);
  }
}

TEST_F(TUpdaterTest, AutomaticCheckStartsTheUpdaterWithItsParameters) {
  EXPECT_TRUE(updater_.CheckForUpdates(false));
  ASSERT_EQ(system_.starts.size(), 1u);
  const auto& args = system_.starts[0];
  EXPECT_EQ(args[0], scratch_.path() + "/Updater");
  // Eleven entries are the program and ten arguments.
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[2], "0");
  EXPECT_EQ(args[3], "7");  // wait, hidden, auto-download
  EXPECT_EQ(args[4], "http://h/update/Korvane.xml");
  EXPECT_EQ(args[5], "");
  EXPECT_EQ(args[6], "");
  EXPECT_EQ(args[7], scratch_.path() + "/");
  EXPECT_EQ(args[9], "Korvane 1.001");
  EXPECT_EQ(args[10], "UpDate Korvane 1.001");
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() + "/Updater"));  // removed after the run
}

TEST_F(TUpdaterTest, WhenACheckIsDue) {
  system_.online = false;
  EXPECT_FALSE(updater_.CheckForUpdates(false));  // offline, period 0: nothing at all
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Stored("LastUpdateDate"), "<none>");

  system_.online = true;
  system_.updater_window = 55;  // an Updater already runs
  EXPECT_FALSE(updater_.CheckForUpdates(false));
  EXPECT_TRUE(system_.posts.empty());

  system_.updater_window = 0;
  updater_.CheckPeriodDays = 3;
  // Two days is less than the period of three, so no check is due. The date is saved as well as
  // set, so that the field and the settings key agree.
  updater_.LastUpdateDate = system_.now - 2 * 86400;
  updater_.SaveDates();
  EXPECT_FALSE(updater_.CheckForUpdates(false));
  EXPECT_TRUE(system_.starts.empty());

  updater_.LastUpdateDate = system_.now - 4 * 86400;
  updater_.SaveDates();
  system_.online = false;
  EXPECT_FALSE(updater_.CheckForUpdates(false));  // asked, answered No
  ASSERT_EQ(questions_.size(), 1u);
  // Declining does not count as a check made today. The date moves to two days ago, so with a
  // period of three days the next check falls due one day from now, not at once and not in three
  // days.
  EXPECT_EQ(updater_.LastUpdateDate, system_.now - 2 * 86400);
  EXPECT_EQ(Stored("LastUpdateDate"), DateText(system_.now - 2 * 86400));
}

TEST_F(TUpdaterTest, CarriedUpdaterIsWrittenOnlyWhenMissingOrOfAnotherVersion) {
  const std::string target = scratch_.path() + "/Updater";
  // No file exists yet, so this launch has to write one. The check runs inside the launch because
  // the file may be gone once it returns.
  system_.while_running = [&] {
    EXPECT_EQ(tarvik::platform::FileVersionText(target), kUpdaterVersion);
    ::chmod(target.c_str(), 0700);
  };
  EXPECT_TRUE(updater_.LaunchUpdater(0, true));

  // An existing file of the right version stays as it is.
  std::ofstream(target, std::ios::binary) << image_;
  ::chmod(target.c_str(), 0640);
  // The process counts as ended at the first look, but the hook still runs, since Running calls it
  // before it tests the counter.
  system_.running_looks = 0;
  system_.while_running = [&] {
    struct stat info {};
    ::stat(target.c_str(), &info);
    // The unusual mode set above is the marker: finding it unchanged during the run shows that the
    // file was not written anew.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
  };
  EXPECT_TRUE(updater_.LaunchUpdater(0, true));

  // Another content without the version is replaced.
  std::ofstream(target, std::ios::binary) << "old";
  system_.while_running = [&] { EXPECT_EQ(tarvik::platform::FileVersionText(target), kUpdaterVersion); };
  EXPECT_TRUE(updater_.LaunchUpdater(0, true));

  // With nothing to carry and no usable file in place, the launch must fail with a message.
  // Comparing rfind at position 0 tests only the beginning of the text, leaving the reason open.
  image_.clear();
  EXPECT_FALSE(updater_.LaunchUpdater(0, true));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind("Update error ", 0), 0u);
}

// A carried Updater that cannot be written says the system's reason: a
// folder in the way of its scratch name (any user) and, for a user that
// permissions bind, a read-only installation folder.
TEST_F(TUpdaterTest, AnUpdaterThatCannotBeWrittenSaysWhy) {
  const std::string part = scratch_.path() + "/Updater.part";
  // The inner folder keeps the obstacle from being empty, so a plain unlink or rmdir of the
  // scratch name cannot clear it. EEXIST is what an exclusive create reports for a name already
  // taken.
  std::filesystem::create_directories(part + "/inside");
  EXPECT_FALSE(updater_.LaunchUpdater(0, true));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("Unable to write " + part + ": " + std::strerror(EEXIST)), std::string::npos)
      << messages_[0];
  std::filesystem::remove_all(part);
  if (::geteuid() == 0) GTEST_SKIP() << "a read-only folder does not bind root";
  ::chmod(scratch_.path().c_str(), 0555);
  EXPECT_FALSE(updater_.LaunchUpdater(0, true));
  ::chmod(scratch_.path().c_str(), 0755);
  // The folder is made writable again before this assertion, which would leave the test at once on
  // failure and so leave a folder whose contents could not be removed.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_NE(messages_[1].find("Unable to write " + part + ": " + std::strerror(EACCES)), std::string::npos)
      << messages_[1];
}

TEST_F(TUpdaterTest, LinkMessagesRecordDatesAndStaySilentWhileWaiting) {
  // The number holds two digits each for day, month, year, hour and minute: 13 12 24 15 30 becomes
  // 2024-12-13 15:30:00.
  updater_.HandleLinkMessage(link::mAlreadyUpdated, 1312241530u);
  EXPECT_EQ(updater_.LastUpdateDate, system_.now);
  EXPECT_EQ(DateText(updater_.LastUrlDate), "2024-12-13 15:30:00");
  EXPECT_EQ(Stored("LastUrlDate"), "2024-12-13 15:30:00");
  EXPECT_TRUE(messages_.empty());  // wait bit set

  // Read the same way, this starts with day 32, so the number is refused and the earlier date
  // stays.
  updater_.HandleLinkMessage(link::mUpdateDone, 3202241530u);  // no valid date
  EXPECT_EQ(DateText(updater_.LastUrlDate), "2024-12-13 15:30:00");

  bool closed = false;
  updater_.OnCloseRequest = [&](int32_t) { closed = true; };
  updater_.HandleLinkMessage(link::mClose, 0);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(updater_.Terminated());
}

TEST_F(TUpdaterTest, WithoutTheWaitBitTheWizardAsksAndTells) {
  // The automatic check above passes 7 with all three bits; 4 leaves the wait bit clear, so
  // questions and messages reach the user.
  updater_.Flags = 4;
  system_.updater_window = 99;
  answer_ = true;
  updater_.HandleLinkMessage(link::mNeedDownload, 0);
  EXPECT_EQ(questions_, (std::vector<std::string>{"New updates found, start downloading?"}));
  EXPECT_EQ(system_.posts, (std::vector<std::string>{"UpDate Korvane 1.001 mStartDownload"}));
  updater_.HandleLinkMessage(link::mErrorNotOnline, 0);
  // Code 40 has no text of its own here and gets the general message, unlike the offline error
  // before it.
  updater_.HandleLinkMessage(40, 0);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Internet connection not available", "Update error"}));
  EXPECT_EQ(system_.posts.back(), "UpDate Korvane 1.001 mAbort");
}

}  // namespace
}  // namespace korvane::update
