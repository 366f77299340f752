// The Updater's window in each state it shows and its dialog in each mode,
// offscreen, in English and German: the texts come from the wizard's
// catalogues, the page keeps its layout, and a PNG of each lands in the
// build folder's screenshots/ for a look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <vector>

#include "i18n/translator.h"
#include "tests/i18n/catalogue_folder.h"
#include "tests/support/program_folder.h"
#include "updater/engine/progress_texts.h"
#include "updater/engine/state_table.h"
#include "updater/ui/main_window.h"
#include "updater/ui/show_message.h"

namespace tarvik::updater_ui {
namespace {

// The application object lives in main(), for the whole run.
void App() { ASSERT_NE(QApplication::instance(), nullptr); }

QString ShotFolder() {
  const QString folder = QString::fromStdString(tarvik::testing::ProgramFolder()) + QStringLiteral("/../screenshots");
  QDir().mkpath(folder);
  return folder;
}

void Save(QWidget& widget, const QString& name) {
  widget.show();
  QApplication::processEvents();
  EXPECT_TRUE(widget.grab().save(ShotFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

void UseLanguage(const std::string& language) {
  korvane::TheTranslator() = korvane::Translator(korvane::testing::CatalogueFolder());
  korvane::TheTranslator().SelectLanguage(language);
}

TEST(UpdaterScreenshots, WindowInEachShownStateInTwoLanguages) {
  App();
  for (const std::string language : {"", "de"}) {
    UseLanguage(language);
    const auto translate = [](const std::string& text) { return korvane::Tr(text); };
    updater::StateReport report;
    for (uint8_t state : {1, 3, 4, 6, 9, 13, 14, 15, 16, 17, 18, 19, 27}) {
      TfrmMain window({});
      updater::FillStateReport(state, state == 15 ? "HTTP 404" : "", translate, report);
      // The counted file text and the sizes in the window's language, as
      // the worker makes them.
      const std::string of = translate("of");
      if (state == 13 || state == 17) report.file = updater::CountedText("Fonts\\Deep\\Deeper\\Roboto-Regular_1.ttf", 2, 3, of);
      window.ShowReportForPicture(report);
      if (state == 13) {
        window.SetFileProgress(40, 100, updater::ProgressText(40 * 1024, 100 * 1024, true, of));
        window.SetOverallProgress(140, 300, updater::ProgressText(140 * 1024, 300 * 1024, true, of));
      }
      EXPECT_EQ(window.TopTitleLabel()->text().toStdString(), report.title);
      if (language == "de" && state == 13) {
        EXPECT_EQ(report.title, "Herunterladen");
        EXPECT_EQ(report.file, "Fonts\\Deep\\Deeper\\Roboto-Regular_1.ttf (2 von 3)");
      }
      Save(window, QStringLiteral("updater-%1-state%2").arg(language.empty() ? "en" : language.c_str()).arg(state));
    }
  }
}

TEST(UpdaterScreenshots, DialogInEachMode) {
  App();
  for (const std::string language : {"", "de"}) {
    UseLanguage(language);
    for (int mode = 0; mode <= 6; ++mode) {
      const std::string text = korvane::Tr(mode == 4 ? "UPDATES DOWNLOADED SUCCESFULLY, PROCEED INSTALLING?"
                                                     : "UPDATING SUCCESSFULLY COMPLETED");
      TfrmShowMessage dialog(nullptr, QString::fromStdString(text), mode);
      EXPECT_EQ(dialog.width(), 410);
      Save(dialog, QStringLiteral("updater-dialog-%1-mode%2").arg(language.empty() ? "en" : language.c_str()).arg(mode));
    }
  }
}

TEST(UpdaterDialog, YesIsOkNoIsNoAndEnterConfirmsTheFocusedButton) {
  App();
  UseLanguage("");
  struct Case {
    int mode;
    QString button;
    int result;
  };
  for (const Case& c : {Case{4, QStringLiteral("YES"), mrOk}, Case{4, QStringLiteral("NO"), mrNo},
                        Case{3, QStringLiteral("OK"), mrOk}}) {
    TfrmShowMessage dialog(nullptr, QStringLiteral("text"), c.mode);
    QPushButton* target = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      if (button->text() == c.button && button->isVisibleTo(&dialog) && button->parentWidget()->isVisibleTo(&dialog)) {
        target = button;
      }
    }
    ASSERT_NE(target, nullptr);
    QMetaObject::invokeMethod(target, &QPushButton::click, Qt::QueuedConnection);
    EXPECT_EQ(dialog.Run(), c.result) << c.mode << " " << c.button.toStdString();
  }
  // The focused button of modes 3 and 4 takes Enter.
  for (int mode : {3, 4}) {
    TfrmShowMessage dialog(nullptr, QStringLiteral("text"), mode);
    dialog.show();
    QApplication::processEvents();
    auto* focused = qobject_cast<QPushButton*>(dialog.focusWidget());
    ASSERT_NE(focused, nullptr) << mode;
    EXPECT_EQ(focused->text(), mode == 3 ? QStringLiteral("OK") : QStringLiteral("YES"));
  }
}

// Presses `key` on the widget that has the keyboard focus in `window`.
void Press(QWidget& window, int key) {
  QWidget* target = window.focusWidget() != nullptr ? window.focusWidget() : &window;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

TEST(UpdaterDialog, AnsweredWithTheKeyboardAlone) {
  App();
  UseLanguage("");
  struct Case {
    int mode;
    std::vector<int> keys;
    int result;
  };
  const Case cases[] = {
      {4, {Qt::Key_Return}, mrOk},                          // YES has the focus
      {4, {Qt::Key_Tab, Qt::Key_Return}, mrNo},             // Tab to NO
      {4, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, mrOk},  // round to YES
      {4, {Qt::Key_Escape}, mrNone},                        // closed without an answer
      {3, {Qt::Key_Space}, mrOk},
      {1, {Qt::Key_A, Qt::Key_Return}, mrOk},               // the input line takes Return
      {1, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, mrCancel},
  };
  for (const Case& c : cases) {
    TfrmShowMessage dialog(nullptr, QStringLiteral("text"), c.mode);
    QTimer::singleShot(0, &dialog, [&dialog, &c] {
      for (int key : c.keys) Press(dialog, key);
    });
    QTimer::singleShot(3000, &dialog, [&dialog] { dialog.done(-1); });  // keys that did nothing
    EXPECT_EQ(dialog.Run(), c.result) << "mode " << c.mode << ", " << c.keys.size() << " keys";
    EXPECT_NE(dialog.result(), -1) << "mode " << c.mode << ": the keys left the dialog open";
  }
}

TEST(UpdaterWindow, CancelIsReachedWithTab) {
  App();
  UseLanguage("");
  TfrmMain window({});
  window.show();
  window.activateWindow();
  QApplication::processEvents();
  QPushButton* cancel = nullptr;
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Cancel")) cancel = button;
  }
  ASSERT_NE(cancel, nullptr);
  for (int tab = 0; tab < 5 && window.focusWidget() != cancel; ++tab) Press(window, Qt::Key_Tab);
  EXPECT_EQ(window.focusWidget(), cancel);
  bool clicked = false;
  QObject::connect(cancel, &QPushButton::clicked, [&clicked] { clicked = true; });
  Press(window, Qt::Key_Space);
  EXPECT_TRUE(clicked);
}

QFileDialog* VisibleFileDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// The save dialog of setup generation names its filter once, as the user
// reads it in the file-type box; a chosen name gets ".exe" unless it ends
// so already (in any case); Cancel gives no name.
TEST(UpdaterWindow, SetupSaveDialogShowsItsFilterOnceAndAddsTheExtension) {
  App();
  UseLanguage("");
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  struct Case {
    QString typed;  // "" cancels
    std::string chosen;
  };
  const QString base = folder.path() + QLatin1Char('/');
  const Case cases[] = {{QStringLiteral("setup"), (base + QStringLiteral("setup.exe")).toStdString()},
                        {QStringLiteral("Setup.EXE"), (base + QStringLiteral("Setup.EXE")).toStdString()},
                        {QString(), ""}};
  for (const Case& c : cases) {
    TfrmMain window({});
    std::string shown_filter;
    bool answered = false;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
      QFileDialog* dialog = VisibleFileDialog();
      if (dialog == nullptr) return;
      look.stop();
      answered = true;
      if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        shown_filter = types->currentText().toStdString();
      }
      EXPECT_TRUE(dialog->grab().save(ShotFolder() + QStringLiteral("/updater-setup-save-dialog.png")));
      if (c.typed.isEmpty()) {
        dialog->reject();
        return;
      }
      dialog->setDirectory(folder.path());
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(c.typed);  // as typed into the name field
      QMetaObject::invokeMethod(dialog, "accept");
    });
    look.start();
    QTimer::singleShot(5000, &window, [] {  // a dialog never seen
      if (QFileDialog* dialog = VisibleFileDialog()) dialog->reject();
    });
    EXPECT_EQ(window.ChooseSetupFile(), c.chosen) << c.typed.toStdString();
    EXPECT_TRUE(answered);
    EXPECT_EQ(shown_filter, "Exe Files (*.exe)");
  }
}

}  // namespace
}  // namespace tarvik::updater_ui

// One application object for all tests, ended before the program's static
// objects go.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
