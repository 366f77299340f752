// The page sequences and buttons of the wizard as the user meets them,
// driven without a display on top of the real settings store.
#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "tests/wizard/core/flow_test_support.h"

namespace korvane {
namespace {

using testing::FlowTest;

TEST(Flow, PageSequencesByWhatIsStored) {
  const struct {
    const char* name;
    std::vector<std::string> stored;
    std::vector<int> pages;  // every page shown; no VCI answers, so the test ends back on page 4
  } cases[] = {
      {"clean machine", {}, {1, 2, 3, 4, 5, 4}},
      {"language chosen, END never pressed", {R"("FirstStart"=dword:00000001)", R"("Language"="IT")"}, {1, 3, 4, 5, 4}},
      {"after END", {R"("FirstStart"=dword:00000000)", R"("Language"="DE")"}, {4, 5, 4}},
      {"after END, no language", {R"("FirstStart"=dword:00000000)"}, {2, 4, 5, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FlowWorld world;
    world.Store(c.stored);
    PageFlow& flow = world.Start();
    for (int step = 0; step < 5 && flow.CurrentPage() != kConnection; ++step) {
      if (flow.CurrentPage() == kLanguage) flow.LanguageClick(1);
      if (flow.CurrentPage() == kWelcome) {
        flow.AutoNext();
      } else {
        flow.NextClick();
      }
    }
    flow.NextClick();
    EXPECT_EQ(world.host_.pages_shown, c.pages);
    EXPECT_EQ(flow.CurrentPage(), kConnection);
  }
}

TEST_F(FlowTest, WelcomePageHidesTheBandsAndAdvancesAfterFourSeconds) {
  PageFlow& flow = Start();
  EXPECT_EQ(flow.CurrentPage(), kWelcome);
  EXPECT_FALSE(flow.View().title_shown);
  EXPECT_FALSE(flow.View().buttons_shown);
  EXPECT_EQ(host_.auto_next_ms, 4000);
  flow.WelcomeClick();
  EXPECT_EQ(flow.CurrentPage(), kLanguage);
  EXPECT_EQ(host_.auto_next_ms, 0);  // the click disarmed the timer: no second advance
  EXPECT_TRUE(flow.View().title_shown);
  EXPECT_EQ(flow.View().phase, 1);
  EXPECT_FALSE(flow.View().next_enabled);
  EXPECT_TRUE(flow.View().back_enabled);
  flow.WelcomeClick();  // a late click on the hidden welcome page changes nothing
  EXPECT_EQ(flow.CurrentPage(), kLanguage);
}

TEST_F(FlowTest, NextOnTheLanguagePageWithoutASelectionDoesNothing) {
  PageFlow& flow = Start();
  flow.AutoNext();
  ASSERT_EQ(flow.CurrentPage(), kLanguage);
  flow.NextClick();
  flow.GoNext(kLanguage, true);
  EXPECT_EQ(flow.CurrentPage(), kLanguage);
  EXPECT_EQ(Stored().Language, "");
  flow.LanguageClick(7);
  EXPECT_FALSE(flow.View().next_enabled);
}

TEST_F(FlowTest, ChoosingALanguageStoresItAndRetranslatesBeforeTheNextPage) {
  PageFlow& flow = Start();
  flow.AutoNext();
  const int before = host_.retranslations;
  flow.LanguageClick(0);
  EXPECT_TRUE(flow.View().next_enabled);
  flow.NextClick();
  EXPECT_EQ(flow.CurrentPage(), kTurnOn);
  EXPECT_EQ(Stored().Language, "DE");
  EXPECT_EQ(language_.Code(), "DE");
  EXPECT_EQ(translator_.Translate("NEXT"), "WEITER");
  EXPECT_EQ(host_.retranslations, before + 1);
  flow.BackClick();
  EXPECT_EQ(flow.CurrentPage(), kLanguage);
  EXPECT_EQ(flow.View().language_selection, 0);  // the chosen language is selected again
  EXPECT_TRUE(flow.View().next_enabled);
}

TEST_F(FlowTest, StoredLanguageInLowerCaseIsApplied) {
  Store({R"("Language"="it")"});
  Start();
  EXPECT_EQ(language_.Code(), "IT");
  EXPECT_EQ(translator_.Translate("Select language"), "Seleziona la lingua");
  EXPECT_EQ(Stored().Language, "it");  // the stored value is left alone
}

TEST_F(FlowTest, AfterEndTheConnectionPageOpensWithBackDisabled) {
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")", R"("ComPort"="COM7")"});
  PageFlow& flow = Start();
  EXPECT_EQ(flow.CurrentPage(), kConnection);
  EXPECT_FALSE(flow.View().back_enabled);
  EXPECT_TRUE(flow.View().next_enabled);
  flow.BackClick();
  EXPECT_EQ(flow.CurrentPage(), kConnection);
}

TEST_F(FlowTest, FailedTestReportsAndGoesBackToTheConnectionPage) {
  PageFlow& flow = Start();
  flow.AutoNext();
  flow.LanguageClick(1);
  flow.NextClick();
  flow.NextClick();
  ASSERT_EQ(flow.CurrentPage(), kConnection);
  flow.NextClick();  // no VCI can be reached: every open fails until the deadline
  EXPECT_EQ(host_.dialogs_shown, 1);
  EXPECT_GE(host_.events_processed, 1);  // the event loop ran while the worker tried
  EXPECT_EQ(host_.errors_told, 1);
  EXPECT_EQ(flow.CurrentPage(), kConnection);
  EXPECT_EQ(flow.PageHistory(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(flow.View().window_enabled);
  EXPECT_EQ(flow.View().next_caption, "NEXT");
  EXPECT_EQ(clock_.NowMs(), 60000u);
  EXPECT_TRUE(Stored().FirstStart);
}

TEST_F(FlowTest, CancelGoesBackWithoutAnError) {
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")"});
  PageFlow& flow = Start();
  host_.cancel_at_once = true;
  flow.NextClick();
  EXPECT_TRUE(flow.LastTest().Cancelled);
  EXPECT_EQ(clock_.NowMs(), 0u);  // noticed after the first open, no retry
  EXPECT_FALSE(host_.dialog);     // closed after the test
  EXPECT_EQ(host_.errors_told, 0);
  EXPECT_EQ(flow.CurrentPage(), kConnection);
}

TEST_F(FlowTest, EndStoresFirstStartFalseAndCloses) {
  PageFlow& flow = Start();
  ASSERT_EQ(flow.CurrentPage(), kWelcome);
  flow.GoNext(kConnection, false);
  ASSERT_EQ(flow.CurrentPage(), kInformation);
  EXPECT_EQ(flow.View().next_caption, "END");
  EXPECT_EQ(flow.View().phase, 2);
  EXPECT_FALSE(flow.View().next_enabled);
  EXPECT_EQ(flow.View().row_values, std::vector<std::string>(7, "-"));
  flow.NextClick();  // END disabled until a test succeeds
  EXPECT_FALSE(host_.closed);
  flow.GoNext(kInformation, true);
  EXPECT_TRUE(host_.closed);
  EXPECT_FALSE(Stored().FirstStart);
}

// DRIVERS is part of the flow: the window is disabled (no input, no
// closing) while the installer runs, and a missing installer is told.
TEST_F(FlowTest, DriversDisablesTheWindowWhileTheInstallerRuns) {
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")"});
  PageFlow& flow = Start();
  ASSERT_EQ(flow.CurrentPage(), kConnection);
  tarvik::testing::ScratchDir folder;
  const std::string installer = folder.path() + "/install-serial-access";
  std::ofstream(installer) << "#!/bin/sh\nsleep 0.2\necho ran >'" << folder.path() << "/ran'\n";
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
  flow.SetDriverInstaller(installer);
  int disabled_polls = 0;
  host_.on_events = [&] { disabled_polls += flow.View().window_enabled ? 0 : 1; };
  flow.DriversClick();
  EXPECT_GT(disabled_polls, 0);
  EXPECT_TRUE(flow.View().window_enabled);
  EXPECT_TRUE(std::filesystem::exists(folder.path() + "/ran"));
  EXPECT_TRUE(host_.told.empty());

  std::filesystem::remove(installer);
  flow.DriversClick();
  ASSERT_EQ(host_.told.size(), 1u);
  EXPECT_EQ(host_.told[0], "The driver installer is missing: " + installer);
  EXPECT_TRUE(flow.View().window_enabled);

  flow.BluetoothRadioClick();  // DRIVERS does nothing while Bluetooth is chosen
  flow.DriversClick();
  EXPECT_EQ(host_.told.size(), 1u);
}

}  // namespace
}  // namespace korvane
