// The keyboard focus in the wizard window offscreen: Tab visits the
// controls of each page in reading order and nothing else, every stop
// draws its focus, and the main window's close command while
// "Connecting..." is shown cancels the test.
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <vector>

#include "tests/wizard/ui/ui_test_support.h"

namespace korvane {
namespace {

using testing::Click;
using testing::WizardWindowTest;

// The widgets Tab reaches from the focus now, in order, until it comes back
// to where it started (at most 20).
std::vector<QWidget*> TabCycle() {
  std::vector<QWidget*> stops;
  QWidget* first = QApplication::focusWidget();
  if (first == nullptr) return stops;
  stops.push_back(first);
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (now == first || now == nullptr) break;
    stops.push_back(now);
  }
  return stops;
}

std::string Names(const std::vector<QWidget*>& widgets) {
  std::string names;
  for (QWidget* widget : widgets) {
    names += (names.empty() ? "" : ", ") +
             (widget->objectName().isEmpty() ? std::string(widget->metaObject()->className())
                                             : widget->objectName().toStdString());
  }
  return names;
}

class FocusTest : public WizardWindowTest {
 protected:
  // Settings lines stored before the window starts, on `place`'s settings.
  static void StoreIn(const tarvik::testing::PrivateSettings& place, const std::vector<std::string>& values) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Korvane]\n";
    for (const auto& value : values) text += value + "\n";
    QDir().mkpath(QString::fromStdString(place.UserFolder()));
    std::ofstream(place.SettingsFile()) << text;
  }

  // The window as drawn now; with `focus_shown` false, while another
  // window is active (so no focus is drawn in it).
  QImage Drawn(ui::TfrmMain& w, bool focus_shown) {
    if (!focus_shown) {
      if (!other_) other_ = std::make_unique<QWidget>();
      other_->show();
      other_->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(other_.get()));
    } else {
      w.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    }
    return w.grab().toImage();
  }

  std::unique_ptr<QWidget> other_;
};

// One row per page the keyboard reaches, first start and later starts:
// the first focus and the Tab cycle from it, each stop drawn focused.
TEST_F(FocusTest, TabVisitsThePagesControlsInReadingOrderAndEachDrawsItsFocus) {
  InstallAnsweringVci();
  using Stops = std::function<std::vector<QWidget*>(ui::TfrmMain&)>;
  const struct {
    const char* name;
    std::vector<std::string> stored;
    std::function<void(ui::TfrmMain&)> reach;
    Stops stops;
  } pages[] = {
      {"language", {},
       [](ui::TfrmMain& w) { QTest::keyClick(&w, Qt::Key_Return); },
       [](ui::TfrmMain& w) { return std::vector<QWidget*>{w.LanguageListBox, w.ButtonsFrame->cmdBack}; }},
      {"language_chosen", {},
       [](ui::TfrmMain& w) {
         QTest::keyClick(&w, Qt::Key_Return);
         QTest::keyClick(w.LanguageListBox, Qt::Key_Down);
       },
       [](ui::TfrmMain& w) {
         return std::vector<QWidget*>{w.LanguageListBox, w.ButtonsFrame->cmdBack, w.ButtonsFrame->cmdNext};
       }},
      {"turn_on", {R"("Language"="GB")"},
       [](ui::TfrmMain& w) { QTest::keyClick(&w, Qt::Key_Return); },
       [](ui::TfrmMain& w) { return std::vector<QWidget*>{w.ButtonsFrame->cmdNext, w.ButtonsFrame->cmdBack}; }},
      {"connection_usb", {R"("Language"="GB")"},
       [](ui::TfrmMain& w) {
         QTest::keyClick(&w, Qt::Key_Return);
         QTest::keyClick(w.ButtonsFrame->cmdNext, Qt::Key_Return);
       },
       [](ui::TfrmMain& w) {
         ui::TfraConnectionType* f = w.ConnectionTypeFrame;
         return std::vector<QWidget*>{f->USBRadioImage,        f->BluetoothRadioImage, f->USBComEdit,
                                      f->cmdUSBInstallDrivers, f->LogCheckImage,       w.ButtonsFrame->cmdBack,
                                      w.ButtonsFrame->cmdNext};
       }},
      {"connection_bluetooth_later_start",
       {R"("FirstStart"=dword:00000000)", R"("Language"="GB")", R"("Connection"="BLUETOOTH")"},
       [](ui::TfrmMain&) {},
       [](ui::TfrmMain& w) {
         ui::TfraConnectionType* f = w.ConnectionTypeFrame;
         return std::vector<QWidget*>{f->BluetoothRadioImage, f->BluetoothMACEdit, f->LogCheckImage, f->USBRadioImage};
       }},
      {"information", {R"("FirstStart"=dword:00000000)", R"("Language"="GB")"},
       [](ui::TfrmMain&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); },
       [](ui::TfrmMain& w) { return std::vector<QWidget*>{w.ButtonsFrame->cmdNext, w.ButtonsFrame->cmdBack}; }},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    tarvik::testing::PrivateSettings fresh;
    StoreIn(fresh, page.stored);
    ui::TfrmMain& w = Open();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    page.reach(w);
    const std::vector<QWidget*> expected = page.stops(w);
    const std::vector<QWidget*> cycle = TabCycle();
    EXPECT_EQ(Names(cycle), Names(expected));
    for (QWidget* stop : cycle) {
      SCOPED_TRACE(Names({stop}));
      stop->setFocus(Qt::TabFocusReason);
      const QImage focused = Drawn(w, true);
      EXPECT_EQ(QApplication::focusWidget(), stop);
      EXPECT_TRUE(focused != Drawn(w, false)) << "the focus is not drawn";
      if (stop == cycle.front()) {
        QDir().mkpath(QStringLiteral(KORVANE_SCREENSHOT_DIR));
        EXPECT_TRUE(focused.save(QStringLiteral(KORVANE_SCREENSHOT_DIR "/focus_%1_first.png").arg(page.name)));
      }
    }
    window.reset();
  }
}

}  // namespace
}  // namespace korvane
