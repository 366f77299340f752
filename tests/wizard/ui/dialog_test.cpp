// The message dialog and the flat buttons as widgets: the one program-wide
// dialog, its buttons and close command, and the colours a flat button is
// drawn in per state.
#include <QEnterEvent>

#include "tests/wizard/ui/screenshot.h"
#include "tests/wizard/ui/ui_test_support.h"
#include "wizard/ui/art.h"
#include "wizard/ui/flat_button.h"

namespace korvane {
namespace {

using testing::App;
using testing::Click;
using testing::Screenshot;

// Drives the message dialog, flat buttons, an information row and the pictures with simulated
// input, then compares results, geometry and pixels. ShowDialog, CurrentDialog and CloseDialog
// share one current dialog, so each dialog test must leave none behind for the next. The
// application is declared before the owner widget because members are built in that order and a
// widget needs a QApplication; tests without the fixture call App themselves. In the results, 6 is
// the right-hand or only button, 7 is NO or closing, and 0 is no answer yet.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { owner.resize(1018, 739); }
  // Some tests end with their dialog still open. It is closed here while its owner still exists;
  // with no dialog open the call just returns 0.
  void TearDown() override { ui::CloseDialog(); }
  QApplication& app = App();  // before any widget
  QWidget owner;
};

TEST_F(DialogTest, ModeOneWithoutCaptionShowsOneCentredOk) {
  ui::ShowDialog(&owner, "Connection error", 1, 0);
  ui::TfrmShowMessage* dialog = ui::CurrentDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->size(), QSize(634, 371));
  EXPECT_EQ(dialog->windowTitle(), "Korvane 1.001");
  EXPECT_FALSE(dialog->ButtonsFrame->cmdBack->isVisible());
  EXPECT_TRUE(dialog->ButtonsFrame->cmdNext->isVisible());
  EXPECT_EQ(dialog->ButtonsFrame->cmdNext->text(), "OK");
  // A lone button 200 wide is centred in the 634 wide dialog, at x = 217.
  EXPECT_EQ(dialog->ButtonsFrame->cmdNext->x(), (634 - 200) / 2);
  Screenshot(dialog, "dialog_tell");
}

TEST_F(DialogTest, TheConnectingDialogHidesItsButtonOnClick) {
  // With kHideOnClick a click records its result and hides the button, but the dialog stays up
  // until CloseDialog, which hands back the recorded 6.
  const auto model = ui::ShowDialog(&owner, "Connecting...", 1, MessageDialogModel::kHideOnClick, "", "CANCEL");
  ui::TfrmShowMessage* dialog = ui::CurrentDialog();
  Screenshot(dialog, "dialog_connecting");
  Click(dialog->ButtonsFrame->cmdNext);
  EXPECT_EQ(model->Result(), 6);
  EXPECT_FALSE(dialog->ButtonsFrame->cmdNext->isVisible());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(ui::CloseDialog(), 6);
  EXPECT_EQ(ui::CurrentDialog(), nullptr);
}

TEST_F(DialogTest, ASecondDialogReplacesTheFirst) {
  const auto first = ui::ShowDialog(&owner, "first", 2, 0);
  // A QPointer becomes null when its widget is deleted, so the later check proves that the first
  // dialog was destroyed and not merely hidden. A plain pointer would dangle.
  QPointer<ui::TfrmShowMessage> first_dialog = ui::CurrentDialog();
  Click(first_dialog->ButtonsFrame->cmdNext);
  EXPECT_EQ(first->Result(), 6);
  ui::ShowDialog(&owner, "second", 2, 0);
  EXPECT_TRUE(first_dialog.isNull());
  EXPECT_EQ(ui::CurrentDialog()->Label->text(), "second");
  EXPECT_EQ(ui::CloseDialog(), 0);  // the first one's result is gone with it
  EXPECT_EQ(ui::CloseDialog(), 0);  // no dialog
}

TEST_F(DialogTest, AskOrTellReturnsTheButtonPressed) {
  const struct {
    const char* name;
    std::function<void(ui::TfrmShowMessage*)> answer;
    int result;
  } cases[] = {
      {"YES", [](ui::TfrmShowMessage* d) { Click(d->ButtonsFrame->cmdNext); }, 6},
      {"NO", [](ui::TfrmShowMessage* d) { Click(d->ButtonsFrame->cmdBack); }, 7},
      {"close command", [](ui::TfrmShowMessage* d) { d->close(); }, 7},
      {"Escape", [](ui::TfrmShowMessage* d) { QTest::keyClick(d, Qt::Key_Escape); }, 7},
      {"Return", [](ui::TfrmShowMessage* d) { QTest::keyClick(d, Qt::Key_Return); }, 6},
      {"Tab to NO, Space", [](ui::TfrmShowMessage* d) {
         QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
         // The focus widget is asked for again because Tab has just moved the focus to NO.
         QTest::keyClick(d->focusWidget(), Qt::Key_Space);
       }, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The watcher must be set up before AskOrTell, which does not return until the dialog is
    // answered. Its timer fires inside the dialog's own event loop.
    testing::WhenDialogShows("New updates found, start downloading?", [&](ui::TfrmShowMessage* d) {
      EXPECT_EQ(d->ButtonsFrame->cmdBack->text(), "NO");
      EXPECT_EQ(d->ButtonsFrame->cmdNext->text(), "YES");
      // Two 200 wide buttons with a gap of 20 take 420 of the 634, leaving 107 on each side; the
      // second starts at 107 + 200 + 20 = 327.
      EXPECT_EQ(d->ButtonsFrame->cmdBack->x(), 107);
      EXPECT_EQ(d->ButtonsFrame->cmdNext->x(), 327);
      // Saved for one case only, since the others would overwrite the same file with the same
      // question.
      if (std::string(c.name) == "YES") Screenshot(d, "dialog_question");
      c.answer(d);
    });
    EXPECT_EQ(ui::AskOrTell(&owner, "New updates found, start downloading?", 2), c.result);
    EXPECT_EQ(ui::CurrentDialog(), nullptr);
  }
}

// The colour at the button's centre-left (background) and its corner
// (border).
struct Drawn {
  QColor background;
  QColor border;
};

Drawn Draw(ui::FlatButton& button) {
  // grab paints the widget at the moment of the call, so the pixels show its present state without
  // waiting for a repaint.
  const QImage image = button.grab().toImage();
  return {image.pixelColor(8, image.height() / 2), image.pixelColor(0, 0)};
}

TEST(FlatButtonWidget, LooksPerState) {
  App();
  QWidget parent;
  parent.resize(300, 100);
  ui::FlatButton button("NEXT", &parent);
  button.setGeometry(10, 10, 200, 60);
  parent.show();
  int clicks = 0;
  QObject::connect(&button, &ui::FlatButton::clicked, [&] { ++clicks; });
  const QPointF centre(100, 30);
  // Enter and leave are sent straight to the button, so the test does not depend on where a real
  // pointer is. sendEvent returns after the event is handled, so the state can be checked at once.
  const auto enter = [&] {
    QEnterEvent event(centre, centre, button.mapToGlobal(centre));
    QApplication::sendEvent(&button, &event);
  };
  const auto leave = [&] {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&button, &event);
  };

  EXPECT_EQ(Draw(button).background, QColor(250, 250, 250));
  EXPECT_EQ(Draw(button).border, QColor(0, 0, 0));
  enter();
  EXPECT_EQ(button.StateBits(), 3);
  EXPECT_EQ(Draw(button).background, QColor(224, 224, 224));
  QTest::mousePress(&button, Qt::LeftButton, {}, centre.toPoint());
  EXPECT_EQ(Draw(button).background, QColor(128, 128, 128));
  QTest::mouseRelease(&button, Qt::LeftButton, {}, centre.toPoint());
  EXPECT_EQ(clicks, 1);
  button.SetButtonEnabled(false);
  EXPECT_EQ(Draw(button).background, QColor(255, 255, 255));
  EXPECT_EQ(Draw(button).border, QColor(224, 224, 224));
  QTest::mouseClick(&button, Qt::LeftButton, {}, centre.toPoint());
  EXPECT_EQ(clicks, 1);  // a disabled button reports no click
  // The pointer leaves and comes back while the button is disabled, and the state stays 0.
  // Enabling it therefore shows the plain 250 grey, and the hover grey needs another enter event.
  leave();
  enter();
  EXPECT_EQ(button.StateBits(), 0);
  button.SetButtonEnabled(true);
  EXPECT_EQ(Draw(button).background, QColor(250, 250, 250));  // the looks follow from the next event on
  enter();
  EXPECT_EQ(Draw(button).background, QColor(224, 224, 224));
}

// Text from the VCI is shown as it is: markup in it is not obeyed.
TEST(InfoRow, ShowsTextFromTheVciAsPlainText) {
  App();
  ui::TfraInfoValue row(nullptr);
  const QString markup = QStringLiteral("<b>VC21</b><img src=x>");
  // Set on the label itself, because SetTexts may wrap, shrink or cut a value to fit the row,
  // which would upset the width measured below.
  row.ValueLabel->setText(markup);
  // Shown literally, the label needs the room of every character of it;
  // as markup it would need that of a bold "VC21" and a picture.
  EXPECT_GE(row.ValueLabel->sizeHint().width(), QFontMetrics(row.ValueLabel->font()).horizontalAdvance(markup));
}

TEST(Artwork, EveryPictureIsDrawnAtItsSize) {
  App();
  const struct {
    const char* name;
    int width, height;
  } pictures[] = {{"welcome", 1018, 739}, {"turn_on", 640, 330},  {"phase1", 1024, 125}, {"phase2", 1024, 125},
                  {"radio_on", 30, 30},   {"radio_off", 30, 30},  {"check_on", 60, 30},  {"check_off", 60, 30}};
  for (const auto& p : pictures) {
    const QImage image = ui::Picture(p.name, p.width, p.height).toImage();
    EXPECT_EQ(image.size(), QSize(p.width, p.height)) << p.name;
    int opaque = 0;
    // A blank picture would pass the size check, so pixels that are not fully transparent are
    // counted too. Every third pixel each way is enough: a 30 by 30 picture gives 100 samples, of
    // which more than 10 must show something.
    for (int y = 0; y < image.height(); y += 3) {
      for (int x = 0; x < image.width(); x += 3) opaque += image.pixelColor(x, y).alpha() > 0;
    }
    EXPECT_GT(opaque, 10) << p.name << " drew nothing";
  }
}

}  // namespace
}  // namespace korvane
