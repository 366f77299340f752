// Support for the widget tests: one offscreen QApplication for the test
// program, a wizard window on private settings with the real catalogues,
// clicks on flat buttons, and dialogs answered as soon as they appear.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "driver/api/tarvik_32.h"
#include "driver/rpc/device_open.h"
#include "tests/support/private_settings.h"
#include "tests/wizard/wizard_test_paths.h"
#include "wizard/ui/main_window.h"
#include "wizard/ui/message_dialog.h"

namespace korvane::testing {

inline QApplication& App() {
  static QApplication* app = [] {
    // An offscreen screen large enough for the window at its specified
    // size (the platform's own is 800 by 600).
    const QString config = QDir::temp().filePath(QStringLiteral("korvane-offscreen-%1.json").arg(::getpid()));
    std::ofstream(config.toStdString())
        << R"({"screens": [{"name": "Offscreen", "x": 0, "y": 0, "width": 1920, "height": 1200,)"
        << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.toStdString()).c_str(), 1);
    static int argc = 1;
    static char name[] = "korvane_tests_ui";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane 1.001"));
    return created;
  }();
  return *app;
}

inline void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

// The watchers WhenDialogShows starts; a test's fixture ends those still
// waiting, so that none answers a later test's dialog.
inline QObject& DialogWatchers() {
  static QObject* watchers = new QObject(&App());
  return *watchers;
}

// Runs `answer` once a message dialog reading `text` is shown (also inside
// a modal dialog's own event loop).
inline void WhenDialogShows(const QString& text, std::function<void(ui::TfrmShowMessage*)> answer) {
  auto* timer = new QTimer(&DialogWatchers());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, text, answer] {
    ui::TfrmShowMessage* dialog = ui::CurrentDialog();
    if (dialog && dialog->isVisible() && dialog->Label->text() == text) {
      timer->stop();
      timer->deleteLater();
      answer(dialog);
    }
  });
  timer->start(1);
}

// A test clock whose sleeps pass `divisor` times faster than real time.
class FastClock final : public TestClock {
 public:
  explicit FastClock(uint32_t divisor) : divisor_(divisor) {}
  uint32_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    QThread::usleep(1000ull * ms / divisor_);
  }

 private:
  uint32_t divisor_;
  uint32_t now_ = 0;
};

// A VCI that answers with a fixed identity.
class AnsweringVci final : public tarvik::VciConnection {
 public:
  tarvik::Status ConnectVci(tarvik::DeviceState& state) override {
    std::strcpy(state.Identity.FirmwareVersion, "2.14.3");
    std::strcpy(state.Identity.SerialNumber, "QX2410-00731");
    std::strcpy(state.Identity.BoardPartNumber, "PN4830-01-0");
    std::strcpy(state.Identity.DateTime, "2026-11-02 09:14");
    std::strcpy(state.Identity.BtAddress, "00:1A:7D:DA:71:13");
    std::strcpy(state.Identity.BtModuleVersion, "101");
    return STATUS_NOERROR;
  }
  void LinkClose() override {}
};

// A wizard window on private settings, as after start-up.
class WizardWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    TheTranslator() = Translator(CatalogueFolder());
  }
  void TearDown() override {
    qDeleteAll(DialogWatchers().children());
    ui::CloseDialog();
    window.reset();
    if (vci_installed_) {
      PassThruClose(1);
      tarvik::SetActiveConnection(previous_);
    }
    TheTranslator() = Translator();
  }

  // Settings lines stored before the window starts.
  void Store(const std::vector<std::string>& values) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Korvane]\n";
    for (const auto& value : values) text += value + "\n";
    QDir().mkpath(QString::fromStdString(settings.UserFolder()));
    std::ofstream(settings.SettingsFile()) << text;
  }

  ui::TfrmMain& Open(uint32_t clock_divisor = 1000) {
    clock = std::make_unique<FastClock>(clock_divisor);
    window = std::make_unique<ui::TfrmMain>(
        ui::ProgramPlace{QString::fromStdString(ProgramFolder()), QString::fromStdString(ProgramFolder() + "/Korvane")});
    window->Flow().SetVciTestClock(*clock, VciTestTiming{}, 1);
    window->show();
    window->FormCreate();
    WaitForFirstPage(*window);
    return *window;
  }

  // The first page is chosen by a 1 ms timer once the event loop runs.
  static void WaitForFirstPage(ui::TfrmMain& w) {
    EXPECT_TRUE(QTest::qWaitFor([&w] { return w.Flow().CurrentPage() != kNoPage; }, 5000));
  }

  void InstallAnsweringVci() {
    previous_ = tarvik::SetActiveConnection(&vci_);
    vci_installed_ = true;
  }

  tarvik::testing::PrivateSettings settings;
  std::unique_ptr<FastClock> clock;
  std::unique_ptr<ui::TfrmMain> window;

 private:
  AnsweringVci vci_;
  tarvik::VciConnection* previous_ = nullptr;
  bool vci_installed_ = false;
};

}  // namespace korvane::testing
