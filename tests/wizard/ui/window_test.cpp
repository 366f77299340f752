// The wizard window offscreen: every page drawn and saved as a screenshot
// on the way through a first start, the language change reaching every
// text, the connection page's widgets, and the VCI test's three endings.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QLineEdit>
#include <QListWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/file_text.h"
#include "tests/wizard/ui/screenshot.h"
#include "tests/wizard/ui/ui_test_support.h"
#include "wizard/core/loaded_library.h"
#include "wizard/settings/pass_thru_registration.h"

namespace korvane {
namespace {

using testing::Click;
using testing::Screenshot;
using testing::WizardWindowTest;

TEST_F(WizardWindowTest, FirstStartThroughAllPagesToASuccessfulTest) {
  InstallAnsweringVci();
  ui::TfrmMain& w = Open();
  EXPECT_EQ(w.windowTitle(), "Korvane 1.001");
  EXPECT_EQ(w.size(), QSize(1018, 739));
  ASSERT_EQ(w.Flow().CurrentPage(), kWelcome);
  EXPECT_FALSE(w.TitleFrame->isVisible());
  EXPECT_FALSE(w.ButtonsFrame->isVisible());
  EXPECT_TRUE(w.AutoNextTimer->isActive());
  EXPECT_EQ(w.AutoNextTimer->interval(), 4000);
  Screenshot(&w, "page1_welcome");

  Click(w.WelcomeLabel2);
  ASSERT_EQ(w.Flow().CurrentPage(), kLanguage);
  EXPECT_FALSE(w.AutoNextTimer->isActive());
  EXPECT_TRUE(w.TitleFrame->isVisible());
  EXPECT_EQ(w.LanguageListBox->count(), 6);
  EXPECT_EQ(w.LanguageListBox->item(2)->text(), QString::fromUtf8("Fran\u00e7ais"));
  EXPECT_FALSE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  EXPECT_TRUE(w.ButtonsFrame->cmdBack->ButtonEnabled());
  Click(w.ButtonsFrame->cmdNext);  // nothing selected: stays
  EXPECT_EQ(w.Flow().CurrentPage(), kLanguage);
  Screenshot(&w, "page2_language");

  const QRect english = w.LanguageListBox->visualItemRect(w.LanguageListBox->item(1));
  QTest::mouseClick(w.LanguageListBox->viewport(), Qt::LeftButton, {}, english.center());
  EXPECT_TRUE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  Click(w.ButtonsFrame->cmdNext);
  ASSERT_EQ(w.Flow().CurrentPage(), kTurnOn);
  Screenshot(&w, "page3_turn_on");

  Click(w.ButtonsFrame->cmdNext);
  ASSERT_EQ(w.Flow().CurrentPage(), kConnection);
  EXPECT_TRUE(w.ButtonsFrame->cmdNext->ButtonEnabled());  // COM1 is a valid choice
  EXPECT_EQ(w.ConnectionTypeFrame->USBComEdit->text(), "1");
  Screenshot(&w, "page4_connection");

  Click(w.ButtonsFrame->cmdNext);
  ASSERT_EQ(w.Flow().CurrentPage(), kInformation);
  EXPECT_EQ(ui::CurrentDialog(), nullptr);
  EXPECT_TRUE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  EXPECT_EQ(w.ButtonsFrame->cmdNext->text(), "END");
  EXPECT_EQ(w.TitleFrame->Phase(), 2);
  const char* rows[][2] = {{"Device", "DONGLE"},
                           {"Serial Number", "QX2410-00731"},
                           {"Firmware Version", "2.14.3"},
                           {"DLL Version", "21.1.8"},
                           {"API Version", "04.04"},
                           {"Hardware Version", "PN4830-01-0"},
                           {"Bluetooth MAC Address", "00:1A:7D:DA:71:13 (iOS Ready 1.01)"}};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(w.InfoValues[i]->TitleLabel->text(), rows[i][0]);
    EXPECT_EQ(w.InfoValues[i]->ValueLabel->text(), rows[i][1]);
  }
  EXPECT_EQ(w.Settings().Mac, "00:1A:7D:DA:71:13");  // the reported address is kept
  Screenshot(&w, "page5_information");

  Click(w.ButtonsFrame->cmdNext);  // END
  EXPECT_FALSE(w.isVisible());
  tarvik::settings::TDllConfig stored(testing::ProgramFolder());
  stored.Load();
  EXPECT_FALSE(stored.FirstStart);
  EXPECT_EQ(stored.Mac, "00:1A:7D:DA:71:13");
}

TEST_F(WizardWindowTest, ChoosingGermanTranslatesTheWholeWindow) {
  ui::TfrmMain& w = Open();
  Click(w.WellcomeImage);
  const QRect deutsch = w.LanguageListBox->visualItemRect(w.LanguageListBox->item(0));
  QTest::mouseClick(w.LanguageListBox->viewport(), Qt::LeftButton, {}, deutsch.center());
  Click(w.ButtonsFrame->cmdNext);
  EXPECT_EQ(w.TitleFrame->TitleLabel->text(), "KONFIGURATIONSASSISTENT");
  EXPECT_EQ(w.TitleFrame->Phase1Label->text(), "Konfiguration");
  EXPECT_EQ(w.ButtonsFrame->cmdNext->text(), "WEITER");
  EXPECT_EQ(w.ButtonsFrame->cmdBack->text(), QString::fromUtf8("ZUR\u00dcCK"));
  EXPECT_EQ(w.WelcomeLabel1->text(), "Willkommen!");
  Screenshot(&w, "page3_turn_on_de");
  Click(w.ButtonsFrame->cmdNext);
  EXPECT_EQ(w.ConnectionTypeFrame->LogValueLabel->text(), "AUS");
  EXPECT_EQ(w.ConnectionTypeFrame->cmdUSBInstallDrivers->text(), "TREIBER");
  Screenshot(&w, "page4_connection_de");
}

TEST_F(WizardWindowTest, ConnectionPageWidgets) {
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")", R"("Connection"="BLUETOOTH")"});
  ui::TfrmMain& w = Open();
  ASSERT_EQ(w.Flow().CurrentPage(), kConnection);
  ui::TfraConnectionType* frame = w.ConnectionTypeFrame;
  EXPECT_FALSE(w.ButtonsFrame->cmdBack->ButtonEnabled());
  EXPECT_FALSE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  EXPECT_FALSE(frame->cmdUSBInstallDrivers->ButtonEnabled());
  EXPECT_FALSE(frame->USBComEdit->isEnabled());
  EXPECT_TRUE(frame->BluetoothMACEdit->isEnabled());
  EXPECT_EQ(frame->BluetoothMACEdit->text(), "");  // no address yet
  // A click in the middle of the edit, then twelve digits: the address.
  QTest::mouseClick(frame->BluetoothMACEdit, Qt::LeftButton, {}, frame->BluetoothMACEdit->rect().center());
  QTest::keyClicks(frame->BluetoothMACEdit, "001a7dda7113");
  EXPECT_EQ(w.ConnectionTypeFrame->BluetoothMACEdit->text(), "001a7dda7113");
  EXPECT_TRUE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  EXPECT_FALSE(frame->BluetoothMACProblemLabel->isVisible());
  // Pasted with dashes, then one digit made a letter beyond F.
  frame->BluetoothMACEdit->selectAll();
  frame->BluetoothMACEdit->insert("00-1A-7D-DA-71-1G");
  EXPECT_FALSE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  EXPECT_TRUE(frame->BluetoothMACProblemLabel->isVisible());
  EXPECT_EQ(frame->BluetoothMACProblemLabel->text(),
            "Enter 12 hexadecimal digits (0-9, A-F), for example 00:1A:7D:DA:71:13.");
  Screenshot(&w, "page4_connection_bluetooth_invalid");
  QTest::keyClick(frame->BluetoothMACEdit, Qt::Key_Backspace);
  QTest::keyClicks(frame->BluetoothMACEdit, "3");
  EXPECT_TRUE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  EXPECT_FALSE(frame->BluetoothMACProblemLabel->isVisible());
  Screenshot(&w, "page4_connection_bluetooth");

  Click(frame->USBRadioImage);
  EXPECT_TRUE(frame->USBComEdit->isEnabled());
  EXPECT_FALSE(frame->BluetoothMACEdit->isEnabled());
  EXPECT_TRUE(frame->cmdUSBInstallDrivers->ButtonEnabled());
  frame->USBComEdit->selectAll();
  QTest::keyClick(frame->USBComEdit, Qt::Key_Backspace);
  EXPECT_FALSE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  QTest::keyClicks(frame->USBComEdit, "12345");
  EXPECT_EQ(frame->USBComEdit->text(), "123");
  EXPECT_TRUE(w.ButtonsFrame->cmdNext->ButtonEnabled());

  Click(frame->LogCheckImage);
  EXPECT_EQ(frame->LogValueLabel->text(), "ON");
  tarvik::settings::TDllConfig stored(testing::ProgramFolder());
  stored.Load();
  EXPECT_TRUE(stored.LogEnabled);
  EXPECT_EQ(stored.Connection, 2);  // the choice itself waits for NEXT
  EXPECT_EQ(stored.Mac, ":::::");
  Click(frame->BluetoothRadioImage);
  testing::WhenDialogShows("Connection error", [](ui::TfrmShowMessage* error) { Click(error->ButtonsFrame->cmdNext); });
  Click(w.ButtonsFrame->cmdNext);  // the test fails (no VCI), but the choice is saved first
  EXPECT_EQ(w.Settings().Mac, "00:1A:7D:DA:71:13");
}

TEST_F(WizardWindowTest, FailedTestTellsConnectionErrorAndReturnsToPageFour) {
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="FR")"});
  ui::TfrmMain& w = Open();
  ASSERT_EQ(w.Flow().CurrentPage(), kConnection);
  bool told = false;
  testing::WhenDialogShows("Erreur de connexion", [&](ui::TfrmShowMessage* error) {
    told = true;
    EXPECT_EQ(error->ButtonsFrame->cmdNext->text(), "OK");
    EXPECT_FALSE(error->ButtonsFrame->cmdBack->isVisible());
    Screenshot(error, "dialog_connection_error_fr");
    Click(error->ButtonsFrame->cmdNext);
  });
  Click(w.ButtonsFrame->cmdNext);
  EXPECT_TRUE(told);
  EXPECT_EQ(w.Flow().CurrentPage(), kConnection);
  EXPECT_EQ(ui::CurrentDialog(), nullptr);
  EXPECT_TRUE(w.PageControl->isEnabled());
}

// CANCEL, Esc and the close command of the dialog or of the main window
// (its close box) on "Connecting..." all cancel: the button goes, the
// dialog stays until the open under way returns, the main window stays.
TEST_F(WizardWindowTest, CancelHidesTheButtonAndReturnsSilently) {
  const struct {
    const char* name;
    std::function<void(ui::TfrmShowMessage*)> cancel;
  } ways[] = {
      {"CANCEL", [](ui::TfrmShowMessage* d) { Click(d->ButtonsFrame->cmdNext); }},
      {"Space on CANCEL", [](ui::TfrmShowMessage* d) { QTest::keyClick(d->ButtonsFrame->cmdNext, Qt::Key_Space); }},
      {"Esc", [](ui::TfrmShowMessage* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close command", [](ui::TfrmShowMessage* d) { d->close(); }},
      {"main window's close command", [](ui::TfrmShowMessage* d) { d->parentWidget()->close(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")"});
    ui::TfrmMain& w = Open(100);  // the minute of retries takes 600 ms: time to cancel
    int dialogs = 0;
    testing::WhenDialogShows("Connecting...", [&](ui::TfrmShowMessage* connecting) {
      ++dialogs;
      EXPECT_FALSE(w.PageControl->isEnabled());  // the window takes no input meanwhile
      way.cancel(connecting);
      EXPECT_EQ(connecting->Model().Result(), MessageDialogModel::kRightResult);
      EXPECT_FALSE(connecting->ButtonsFrame->cmdNext->isVisible());
      EXPECT_TRUE(connecting->isVisible());
    });
    Click(w.ButtonsFrame->cmdNext);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(w.Flow().LastTest().Cancelled);
    EXPECT_EQ(w.Flow().CurrentPage(), kConnection);
    EXPECT_EQ(ui::CurrentDialog(), nullptr);
    EXPECT_TRUE(w.isVisible());
    window.reset();
  }
}

// Why the VCI cannot be reached, under "Connecting..." while the test
// retries and under "Connection error" at its end: a port that does not
// exist and one the user may not use, in English and German.
TEST_F(WizardWindowTest, ConnectionFailuresSayWhy) {
  tarvik::testing::ScratchDir com_dir;
  ::setenv("TARVIK_COM_DIR", com_dir.path().c_str(), 1);
  const std::string port = com_dir.path() + "/COM1";
  const passwd* user = ::getpwuid(::geteuid());
  const std::string me = user ? user->pw_name : std::to_string(::geteuid());
  const struct {
    const char* name;
    const char* language;
    bool port_there;
    QString connecting, error, reason;
  } cases[] = {
      {"missing_port", "GB", false, "Connecting...", "Connection error",
       QString::fromStdString("There is no serial port COM1 (" + port + ")")},
      {"missing_port_de", "DE", false, "Verbindung wird hergestellt...", "Verbindungsfehler",
       QString::fromStdString("Es gibt keinen seriellen Anschluss COM1 (" + port + ")")},
      // The port is the test user's own, mode 0600: the user's name and the
      // mode are told, no group.
      {"permission", "GB", true, "Connecting...", "Connection error",
       QString::fromStdString("No permission to use COM1 (" + port + "): it belongs to " + me +
                              " with mode -rw-------. Press DRIVERS")},
      {"permission_de", "DE", true, "Verbindung wird hergestellt...", "Verbindungsfehler",
       QString::fromStdString("Keine Berechtigung f\u00fcr COM1 (" + port + "): Es geh\u00f6rt " + me +
                              " mit den Rechten -rw-------. Dr\u00fccken Sie TREIBER")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(port);
    if (c.port_there) {
      std::ofstream(port) << "";
      std::filesystem::permissions(port, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    Store({R"("FirstStart"=dword:00000000)", std::string(R"("Language"=")") + c.language + "\""});
    ui::TfrmMain& w = Open(100);
    // Someone who is neither the port's owner nor in its group.
    w.Flow().SetConnectionDiagnosis([](const TDllConfig& chosen, const std::string& library_reason) {
      return DiagnoseConnection(chosen, Credentials{::geteuid() + 4242, {}}, library_reason);
    });
    QString shown_reason;
    auto* watcher = new QTimer(window.get());
    QObject::connect(watcher, &QTimer::timeout, [&] {
      ui::TfrmShowMessage* d = ui::CurrentDialog();
      if (shown_reason.isEmpty() && d && d->Label->text() == c.connecting && d->DetailLabel->isVisible()) {
        shown_reason = d->DetailLabel->text();
        Screenshot(d, QStringLiteral("dialog_connecting_%1").arg(c.name));
      }
    });
    watcher->start(1);
    QString error_reason;
    testing::WhenDialogShows(c.error, [&](ui::TfrmShowMessage* error) {
      error_reason = error->DetailLabel->isVisible() ? error->DetailLabel->text() : QString();
      Screenshot(error, QStringLiteral("dialog_connection_error_%1").arg(c.name));
      QTest::keyClick(error, Qt::Key_Return);  // OK
    });
    Click(w.ButtonsFrame->cmdNext);
    EXPECT_TRUE(shown_reason.startsWith(c.reason)) << shown_reason.toStdString();
    EXPECT_TRUE(error_reason.startsWith(c.reason)) << error_reason.toStdString();
    EXPECT_EQ(w.Flow().CurrentPage(), kConnection);
    window.reset();
  }
  ::unsetenv("TARVIK_COM_DIR");
}

// Standard error (the wizard's log) read into a file for the life of the
// object.
class CapturedStderr {
 public:
  CapturedStderr() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() { Restore(); }
  // Standard error back where it was, and what went to it meanwhile.
  std::string Text() {
    Restore();
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  tarvik::testing::ScratchDir scratch_;
  std::string file_ = scratch_.path() + "/stderr";
  int saved_;
};

// The start-up notice about the registrations when the machine-wide folder
// cannot be written and neither can ~/.passthru: one dialog that says what
// works and what does not, and a line in the log. A registration that
// names the library already (the package's) is left alone without a word.
// (This test program has the library linked in, with no 32-bit-integer
// build beside it, so its ~/.passthru description always fails; the
// program test shows the per-user installation with a working one.)
TEST_F(WizardWindowTest, TheRegistrationNoticeSaysWhatWorks) {
  const std::string blocker = settings.Root() + "/blocker";
  std::ofstream(blocker) << "a file, not a folder\n";
  const std::string program = testing::ProgramFolder() + "/Korvane";
  const struct {
    const char* name;
    bool machine_writable;
    bool home_writable;
    bool dialog;
    std::string log;  // a part of the log line, "" for none
  } cases[] = {
      {"neither_written", false, false, true, "nor the ~/.passthru description"},
      {"registration_in_place", true, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved_home = ::getenv("HOME");
    if (c.machine_writable) {
      // What the package installs: the library the wizard loads, and its
      // own idea of the configuration program.
      ::setenv("KORVANE_MACHINE_CONFIG_DIR", settings.MachineFolder().c_str(), 1);
      ASSERT_EQ(tarvik::settings::RegisterPassThru(DriverLibraryFile(), "/usr/bin/korvane"),
                tarvik::settings::Registration::kWritten);
    } else {
      settings.MakeMachineFolderUnwritable();
    }
    if (!c.home_writable) ::setenv("HOME", (blocker + "/home").c_str(), 1);
    const std::string registration_before =
        c.machine_writable ? tarvik::testing::ReadFileText(settings.RegistrationFile()) : "";
    int told = 0;
    QString text, detail;
    auto* watcher = new QTimer(&testing::App());
    QObject::connect(watcher, &QTimer::timeout, [&] {
      ui::TfrmShowMessage* d = ui::CurrentDialog();
      if (d && d->isVisible() && d->Label->text() != QStringLiteral("Connecting...")) {
        ++told;
        text = d->Label->text();
        detail = d->DetailLabel->text();
        Screenshot(d, QStringLiteral("dialog_registration_%1").arg(c.name));
        Click(d->ButtonsFrame->cmdNext);
      }
    });
    watcher->start(1);
    CapturedStderr log;
    ui::TfrmMain& w = Open();
    QTest::qWait(300);
    const std::string logged = log.Text();
    watcher->deleteLater();
    ::setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(told, c.dialog ? 1 : 0) << text.toStdString();
    EXPECT_TRUE(w.isVisible());
    EXPECT_NE(w.Flow().CurrentPage(), kNoPage);
    if (c.log.empty()) {
      EXPECT_EQ(logged.find("registration"), std::string::npos) << logged;
    } else {
      EXPECT_NE(logged.find("Korvane: "), std::string::npos) << logged;
      EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
      EXPECT_NE(logged.find("PassThruSupport.04.04/Quorbin RX441X.reg"), std::string::npos) << logged;
    }
    if (c.dialog) {
      EXPECT_EQ(text, QStringLiteral("J2534 applications cannot find the VCI yet."));
      EXPECT_TRUE(detail.contains("PassThruSupport.04.04/Quorbin RX441X.reg")) << detail.toStdString();
      EXPECT_TRUE(detail.contains("The wizard and its VCI test work all the same.")) << detail.toStdString();
      EXPECT_TRUE(detail.endsWith(QString::fromStdString("sudo " + program + " --register"))) << detail.toStdString();
    }
    if (c.machine_writable) {
      EXPECT_EQ(tarvik::testing::ReadFileText(settings.RegistrationFile()), registration_before);
    }
    window.reset();
  }
}

// The highlighted language is the one stored, however it was highlighted.
TEST_F(WizardWindowTest, TheHighlightedLanguageIsTheOneStored) {
  const struct {
    const char* name;
    std::function<void(QListWidget*)> choose;
    int row;
    const char* code;
    const char* next;
  } cases[] = {
      {"click Deutsch, then Down",
       [](QListWidget* list) {
         QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
         QTest::keyClick(list, Qt::Key_Down);
       },
       1, "GB", "NEXT"},
      {"press on English, release on Italiano",
       [](QListWidget* list) {
         QTest::mousePress(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
         QTest::mouseMove(list->viewport(), list->visualItemRect(list->item(3)).center());
         QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(3)).center());
       },
       3, "IT", "AVANTI"},
      {"keys alone", [](QListWidget* list) { QTest::keyClick(list, Qt::Key_End); }, 5, "ES", "SIGUIENTE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarvik::testing::PrivateSettings fresh;
    ui::TfrmMain& w = Open();
    Click(w.WellcomeImage);
    ASSERT_EQ(w.Flow().CurrentPage(), kLanguage);
    c.choose(w.LanguageListBox);
    const QList<QListWidgetItem*> highlighted = w.LanguageListBox->selectedItems();
    ASSERT_EQ(highlighted.size(), 1);
    EXPECT_EQ(w.LanguageListBox->row(highlighted.first()), c.row);
    EXPECT_EQ(w.Flow().View().language_selection, c.row);
    if (c.row == 1) Screenshot(&w, "page2_language_selected");
    EXPECT_TRUE(w.ButtonsFrame->cmdNext->ButtonEnabled());
    Click(w.ButtonsFrame->cmdNext);
    EXPECT_EQ(w.Settings().Language, c.code);
    EXPECT_EQ(w.ButtonsFrame->cmdNext->text().toStdString(), c.next);
    window.reset();
  }
}

// Every page with the keyboard alone: Return for the default action, Esc
// for BACK, Tab and Shift+Tab between the controls, arrows and Space on
// the radio marks, Space on a focused button.
TEST_F(WizardWindowTest, TheWizardCanBeCompletedWithTheKeyboard) {
  InstallAnsweringVci();
  ui::TfrmMain& w = Open();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  const auto key = [&w](int k, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
    QTest::keyClick(target, static_cast<Qt::Key>(k), modifiers);
  };
  ASSERT_EQ(w.Flow().CurrentPage(), kWelcome);
  key(Qt::Key_Return);
  ASSERT_EQ(w.Flow().CurrentPage(), kLanguage);
  EXPECT_EQ(QApplication::focusWidget(), w.LanguageListBox);
  EXPECT_EQ(w.LanguageListBox->currentRow(), 0);  // "Deutsch" framed, not yet chosen
  EXPECT_FALSE(w.ButtonsFrame->cmdNext->ButtonEnabled());
  Screenshot(&w, "page2_language_keyboard_focus");
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  ASSERT_EQ(w.Flow().CurrentPage(), kTurnOn);
  EXPECT_EQ(w.Settings().Language, "GB");
  key(Qt::Key_Escape);
  ASSERT_EQ(w.Flow().CurrentPage(), kLanguage);
  key(Qt::Key_Return);
  key(Qt::Key_Return);
  ASSERT_EQ(w.Flow().CurrentPage(), kConnection);

  ui::TfraConnectionType* frame = w.ConnectionTypeFrame;
  EXPECT_EQ(QApplication::focusWidget(), frame->USBRadioImage);  // the chosen connection's mark
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), frame->BluetoothRadioImage);
  key(Qt::Key_Space);
  EXPECT_FALSE(frame->USBComEdit->isEnabled());
  EXPECT_FALSE(w.ButtonsFrame->cmdNext->ButtonEnabled());  // no address yet
  key(Qt::Key_Up);  // back to USB by the arrow
  EXPECT_EQ(QApplication::focusWidget(), frame->USBRadioImage);
  EXPECT_TRUE(frame->USBComEdit->isEnabled());
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), w.ButtonsFrame->cmdNext);
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), frame->USBRadioImage);
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), frame->USBComEdit);
  key(Qt::Key_3);  // Tab selected the shown number: a digit replaces it
  EXPECT_EQ(frame->USBComEdit->text(), "3");
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), frame->cmdUSBInstallDrivers);
  Screenshot(&w, "page4_connection_keyboard_focus");

  key(Qt::Key_Tab, Qt::ShiftModifier);
  key(Qt::Key_Return);  // from the COM edit: the default action, NEXT
  ASSERT_EQ(w.Flow().CurrentPage(), kInformation);
  ASSERT_TRUE(w.Flow().LastTest().Success);
  EXPECT_EQ(w.Settings().ComPort, "COM3");
  EXPECT_EQ(QApplication::focusWidget(), w.ButtonsFrame->cmdNext);
  key(Qt::Key_Space);  // END
  EXPECT_FALSE(w.isVisible());
}

// DRIVERS runs the access installer beside the program and waits for it
// with the window disabled; here the program's folder is a scratch folder
// whose installer only records that it ran.
TEST_F(WizardWindowTest, DriversRunsTheInstallerBesideTheProgramOnlyForUsb) {
  tarvik::testing::ScratchDir folder;
  std::filesystem::create_directories(folder.path() + "/CP210x_VCP_Linux");
  const std::string installer = folder.path() + "/CP210x_VCP_Linux/install-serial-access";
  std::ofstream(installer) << "#!/bin/sh\nsleep 0.3\necho ran >>'" << folder.path() << "/runs'\n";
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")", R"("Connection"="BLUETOOTH")"});
  window = std::make_unique<ui::TfrmMain>(
      ui::ProgramPlace{QString::fromStdString(folder.path()), QString::fromStdString(folder.path() + "/Korvane")});
  window->show();
  window->FormCreate();
  WaitForFirstPage(*window);
  ui::TfraConnectionType* frame = window->ConnectionTypeFrame;
  const std::string runs = folder.path() + "/runs";

  Click(frame->cmdUSBInstallDrivers);  // Bluetooth chosen: DRIVERS is disabled
  EXPECT_FALSE(std::filesystem::exists(runs));

  Click(frame->USBRadioImage);
  bool disabled_meanwhile = false;
  bool closed_meanwhile = true;
  QTimer::singleShot(100, [&] {
    disabled_meanwhile = !window->PageControl->isEnabled();
    window->close();  // the close box while the installer runs
    closed_meanwhile = !window->isVisible();
  });
  Click(frame->cmdUSBInstallDrivers);
  EXPECT_TRUE(disabled_meanwhile);  // events kept flowing while the installer ran
  EXPECT_FALSE(closed_meanwhile);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->PageControl->isEnabled());
  std::ifstream recorded(runs);
  std::string line;
  EXPECT_TRUE(std::getline(recorded, line));
  EXPECT_EQ(line, "ran");

  std::filesystem::remove(installer);  // a missing installer is told
  bool told = false;
  testing::WhenDialogShows(QString::fromStdString("The driver installer is missing: " + installer),
                           [&](ui::TfrmShowMessage* d) {
                             told = true;
                             Click(d->ButtonsFrame->cmdNext);
                           });
  Click(frame->cmdUSBInstallDrivers);
  EXPECT_TRUE(told);
  EXPECT_TRUE(window->PageControl->isEnabled());
}

// DRIVERS with the real access installer when it cannot get administrator
// rights or fails with them: pkexec missing, its prompt dismissed (126),
// the rights not granted (127), the installer failing as root. The dialog
// says why and gives the command that does the same by hand. The program
// folder has a blank in its name; a stand-in `id` makes the installer see
// an ordinary user even when the test runs as root (which would otherwise
// write the real /etc).
TEST_F(WizardWindowTest, AFailingDriverInstallerSaysWhyAndHowToRunItByHand) {
  tarvik::testing::ScratchDir scratch;
  const std::string folder = scratch.path() + "/Work shop";
  std::filesystem::create_directories(folder + "/CP210x_VCP_Linux");
  const std::string installer = folder + "/CP210x_VCP_Linux/install-serial-access";
  std::filesystem::copy_file(testing::ProgramFolder() + "/CP210x_VCP_Linux/install-serial-access", installer);
  const std::string tools = scratch.path() + "/tools";
  std::filesystem::create_directories(tools);
  for (const char* tool : {"readlink", "grep"}) std::filesystem::create_symlink("/usr/bin/" + std::string(tool), tools + "/" + tool);
  const auto script = [](const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  script(tools + "/id", "echo 4242");
  const std::string saved_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", tools.c_str(), 1);

  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")"});
  window = std::make_unique<ui::TfrmMain>(
      ui::ProgramPlace{QString::fromStdString(folder), QString::fromStdString(folder + "/Korvane")});
  window->show();
  window->FormCreate();
  WaitForFirstPage(*window);
  ASSERT_EQ(window->Flow().CurrentPage(), kConnection);

  const struct {
    const char* name;
    const char* pkexec;  // the stand-in's script; nullptr: none on PATH
    std::string reason;
  } cases[] = {
      {"no_pkexec", nullptr, "install-serial-access: administrator rights are needed and pkexec is not installed"},
      {"dismissed", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
       "The request for administrator rights was dismissed."},
      {"not_granted", "echo 'Error executing command as another user: Not authorized' >&2; exit 127",
       "Administrator rights were not granted."},
      {"installer_failed",
       "echo \"mkdir: cannot create directory '/etc/udev/rules.d': Read-only file system\" >&2; exit 1",
       "mkdir: cannot create directory '/etc/udev/rules.d': Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tools + "/pkexec");
    if (c.pkexec) script(tools + "/pkexec", c.pkexec);
    QString detail;
    testing::WhenDialogShows(QStringLiteral("The access rule for the VCI's USB port could not be installed."),
                             [&](ui::TfrmShowMessage* d) {
                               detail = d->DetailLabel->isVisible() ? d->DetailLabel->text() : QString();
                               Screenshot(d, QStringLiteral("dialog_drivers_failed_%1").arg(c.name));
                               Click(d->ButtonsFrame->cmdNext);
                             });
    Click(window->ConnectionTypeFrame->cmdUSBInstallDrivers);
    EXPECT_EQ(detail.toStdString(),
              c.reason + "\nTo install it by hand, run in a terminal:\nsudo '" + installer + "'");
    EXPECT_TRUE(window->PageControl->isEnabled());
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

// The window keeps its size where the screen has room, and shrinks to the
// screen (its content scrolls) where it has not, for example a 1280 by 800
// screen at a scale factor of 2.
TEST(FittedWindowSize, ToTheScreensRoom) {
  const struct {
    QSize available, fitted;
  } cases[] = {
      {{1920, 1160}, {1018, 739}},
      {{1018 + 8, 739 + 40}, {1018, 739}},
      {{640, 370}, {632, 330}},
      {{100, 100}, {320, 240}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::FittedWindowSize({1018, 739}, c.available), c.fitted) << c.available.width();
}

}  // namespace
}  // namespace korvane
