// The wizard window (offscreen) with the library's own link code against
// the VCI simulator on a pseudo-terminal: a first start clicked through to
// the seven rows the simulated VCI reports, a VCI that stays silent until
// the (shortened) deadline, CANCEL while it does, and a VCI that refuses
// the engine image. The library's clock
// runs a hundred times faster, so its seven-second silences take 70 ms.
#include "driver/link/link.h"
#include "driver/link/link_carriage.h"
#include "driver/rpc/rpc_carriage.h"
#include "driver/rpc/vci_link_connection.h"
#include "tests/support/simulated_vci.h"
#include "tests/support/test_clocks.h"
#include "tests/wizard/ui/ui_test_support.h"

namespace korvane {
namespace {

using tarvik::vcisim::BoardPreset;
using testing::Click;

class WizardVciTest : public testing::WizardWindowTest {
 protected:
  WizardVciTest() {
    ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1);
    previous_connection_ = tarvik::SetActiveConnection(&connection_);
    previous_carriage_ = tarvik::SetActiveCarriage(&carriage_);
  }
  ~WizardVciTest() override {
    PassThruClose(1);
    tarvik::SetActiveCarriage(previous_carriage_);
    tarvik::SetActiveConnection(previous_connection_);
    ::unsetenv("TARVIK_COM_DIR");
  }

  // From the connection page of a finished wizard, NEXT starts the test.
  ui::TfrmMain& OpenOnConnectionPage() {
    Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")", R"("ComPort"="COM1")"});
    ui::TfrmMain& w = Open(100);
    EXPECT_EQ(w.Flow().CurrentPage(), kConnection);
    w.Flow().SetVciTestClock(*clock, VciTestTiming{3000, 1000}, 1);
    return w;
  }

  tarvik::testing::ScaledClock library_clock_{100};
  tarvik::testing::ClockOverride clock_override_{library_clock_};
  tarvik::testing::ScratchDir com_dir_;
  tarvik::LinkVciConnection connection_{tarvik::Link::Instance()};
  tarvik::LinkCarriage carriage_{tarvik::Link::Instance()};
  tarvik::VciConnection* previous_connection_ = nullptr;
  tarvik::RpcCarriage* previous_carriage_ = nullptr;
};

TEST_F(WizardVciTest, FirstStartShowsWhatTheVciReports) {
  const struct {
    BoardPreset board;
    std::vector<std::string> rows;
    std::string mac;
  } cases[] = {
      {BoardPreset::kCompact,
       {"DONGLE", "VC21-004711", "FW 3.18.0412", "21.1.8", "04.04", "PN4830-01-0", ""},
       ":::::"},
      {BoardPreset::kBluetooth,
       {"RX-4410", "VC21-004711", "FW 3.18.0412", "21.1.8", "04.04", "PN4821-02-1",
        "00:11:22:33:44:55 (iOS Ready 1.01)"},
       "00:11:22:33:44:55"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.board));
    tarvik::testing::PrivateSettings fresh;  // a clean machine each time
    tarvik::testing::SimulatedVci vci(com_dir_.path(), 1, c.board);
    vci.Start();
    ui::TfrmMain& w = Open();
    Click(w.WellcomeImage);
    QTest::mouseClick(w.LanguageListBox->viewport(), Qt::LeftButton, {},
                      w.LanguageListBox->visualItemRect(w.LanguageListBox->item(1)).center());
    Click(w.ButtonsFrame->cmdNext);
    Click(w.ButtonsFrame->cmdNext);
    ASSERT_EQ(w.Flow().CurrentPage(), kConnection);
    Click(w.ButtonsFrame->cmdNext);
    ASSERT_EQ(w.Flow().CurrentPage(), kInformation);
    ASSERT_TRUE(w.Flow().LastTest().Success);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(w.InfoValues[i]->ValueLabel->text().toStdString(), c.rows[i]) << i;
    // The stored "no address yet" shows as an empty edit.
    EXPECT_EQ(w.ConnectionTypeFrame->BluetoothMACEdit->text().toStdString(), c.mac == ":::::" ? "" : c.mac);
    Click(w.ButtonsFrame->cmdNext);  // END
    EXPECT_FALSE(w.isVisible());
    tarvik::settings::TDllConfig stored(testing::ProgramFolder());
    stored.Load();
    EXPECT_FALSE(stored.FirstStart);
    EXPECT_EQ(stored.Mac, c.mac);
    EXPECT_EQ(stored.ComPort, "COM1");
    window.reset();
    vci.Stop();
  }
}

// A VCI that is switched off: its port is there, nothing answers.
class SilentVci {
 public:
  explicit SilentVci(const std::string& com_dir) : simulator_(Options(com_dir)) {
    simulator_.SilenceFor(3600 * 1000);
    simulator_.Start();
  }

 private:
  static tarvik::vcisim::Options Options(const std::string& com_dir) {
    tarvik::vcisim::Options options;
    options.com_dir = com_dir;
    options.port_number = 1;
    return options;
  }
  tarvik::vcisim::Simulator simulator_;
};

TEST_F(WizardVciTest, VciOffGivesConnectionErrorAfterTheDeadline) {
  SilentVci vci(com_dir_.path());
  ui::TfrmMain& w = OpenOnConnectionPage();
  bool told = false;
  testing::WhenDialogShows("Connection error", [&](ui::TfrmShowMessage* error) {
    told = true;
    Click(error->ButtonsFrame->cmdNext);
  });
  Click(w.ButtonsFrame->cmdNext);
  EXPECT_TRUE(told);
  EXPECT_FALSE(w.Flow().LastTest().Success);
  EXPECT_EQ(w.Flow().CurrentPage(), kConnection);
  EXPECT_EQ(w.InfoValues[0]->ValueLabel->text(), "-");
}

TEST_F(WizardVciTest, CancelWhileTheVciIsOff) {
  SilentVci vci(com_dir_.path());
  ui::TfrmMain& w = OpenOnConnectionPage();
  bool errors = false;
  testing::WhenDialogShows("Connection error", [&](ui::TfrmShowMessage* error) {
    errors = true;
    Click(error->ButtonsFrame->cmdNext);
  });
  testing::WhenDialogShows("Connecting...", [&](ui::TfrmShowMessage* connecting) {
    Click(connecting->ButtonsFrame->cmdNext);
    EXPECT_FALSE(connecting->ButtonsFrame->cmdNext->isVisible());
  });
  Click(w.ButtonsFrame->cmdNext);
  EXPECT_TRUE(w.Flow().LastTest().Cancelled);
  EXPECT_FALSE(errors);
  EXPECT_EQ(w.Flow().CurrentPage(), kConnection);
}

// An engine image the VCI refuses: every open fails although the VCI
// answers, and the wizard names the refused image (from the library's
// reason) instead of asking whether the VCI is switched on.
TEST_F(WizardVciTest, ARefusedEngineImageIsNamed) {
  tarvik::testing::SimulatedVci vci(com_dir_.path(), 1, BoardPreset::kBluetooth);
  vci.Model().RefuseBlockAt(1024);
  vci.Start();
  tarvik::testing::ScratchDir folder;  // the wizard's folder, with the image beside it
  const std::string image = folder.path() + "/ENG02479.KXZ";
  std::string bytes(3000, '\x5a');
  bytes[5] = 0;  // bytes 5 to 7: the image's size, 3000
  bytes[6] = static_cast<char>(3000 >> 8);
  bytes[7] = static_cast<char>(3000 & 0xFF);
  std::ofstream(image, std::ios::binary) << bytes;
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")", R"("ComPort"="COM1")"});
  clock = std::make_unique<testing::FastClock>(100);
  window = std::make_unique<ui::TfrmMain>(
      ui::ProgramPlace{QString::fromStdString(folder.path()), QString::fromStdString(folder.path() + "/Korvane")});
  window->Flow().SetVciTestClock(*clock, VciTestTiming{3000, 1000}, 1);
  window->show();
  window->FormCreate();
  WaitForFirstPage(*window);
  ASSERT_EQ(window->Flow().CurrentPage(), kConnection);
  const QString reason = QString::fromStdString("The VCI on COM1 answered but refused the engine image " + image +
                                                ". That file is the VCI publisher's and comes with the wizard: "
                                                "install the wizard again to get a good copy.");
  QString connecting_reason, error_reason;
  auto* watcher = new QTimer(window.get());
  QObject::connect(watcher, &QTimer::timeout, [&] {
    ui::TfrmShowMessage* d = ui::CurrentDialog();
    if (connecting_reason.isEmpty() && d && d->Label->text() == "Connecting..." && d->DetailLabel->isVisible()) {
      connecting_reason = d->DetailLabel->text();
    }
  });
  watcher->start(1);
  testing::WhenDialogShows("Connection error", [&](ui::TfrmShowMessage* error) {
    error_reason = error->DetailLabel->text();
    // Beside bin/ where that can be written (not when run from a copy).
    QDir().mkpath(QString::fromStdString(testing::ProgramFolder() + "/../screenshots"));
    error->grab().save(QString::fromStdString(testing::ProgramFolder() + "/../screenshots/dialog_image_refused.png"));
    Click(error->ButtonsFrame->cmdNext);
  });
  Click(window->ButtonsFrame->cmdNext);
  EXPECT_EQ(connecting_reason, reason);
  EXPECT_EQ(error_reason, reason);
  EXPECT_FALSE(window->Flow().LastTest().Opened);
  EXPECT_EQ(window->Flow().CurrentPage(), kConnection);
  EXPECT_GE(vci.Model().Resets(), 1u);  // the library reset the VCI after the refusal
}

}  // namespace
}  // namespace korvane
