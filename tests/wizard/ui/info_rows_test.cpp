// The information page's rows where room is short (a small screen, a
// scale factor of 2): the rows stay in sight however far the window's
// content scrolls sideways, and each value fits beside its title, whole
// when it can be, with the whole value in its tooltip and its text.
#include <QFontDatabase>
#include <QScrollArea>
#include <QScrollBar>

#include "tests/wizard/ui/screenshot.h"
#include "tests/wizard/ui/ui_test_support.h"

namespace korvane {
namespace {

using testing::App;
using testing::Screenshot;
using testing::WizardWindowTest;

TEST(InfoPanelGeometry, InSightOfWhatIsVisible) {
  const struct {
    int visible_left, visible_width;
    QRect panel;
  } cases[] = {
      {0, 1018, {70, 90, 878, 315}},    // the window at its own size
      {0, 600, {20, 90, 560, 315}},     // a window shrunk to its screen
      {418, 600, {438, 90, 560, 315}},  // the same, scrolled to its right end
      {0, 30, {15, 90, 0, 315}},        // no room at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::InfoPanelGeometry(c.visible_left, c.visible_width), c.panel) << c.visible_left << "+" << c.visible_width;
  }
}

// The Roboto fonts beside the program, registered for the object's life
// (the window registers them at start).
class FontsBesideTheProgram {
 public:
  FontsBesideTheProgram() {
    for (const char* file : {"Roboto-Bold_1.ttf", "Roboto-Regular_1.ttf"}) {
      ids_.append(QFontDatabase::addApplicationFont(QString::fromStdString(testing::ProgramFolder() + "/Fonts/") + file));
    }
  }
  ~FontsBesideTheProgram() {
    for (int id : ids_) QFontDatabase::removeApplicationFont(id);
  }

 private:
  QList<int> ids_;
};

// The rectangle the label's text takes as the label draws it.
QRect DrawnText(const QLabel* label) {
  const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
  return label->fontMetrics().boundingRect(label->contentsRect(), flags | label->alignment(), label->text());
}

TEST(InfoRow, AValueFitsBesideItsTitleWholeWhereItCan) {
  App();
  const QString address = QStringLiteral("00:1A:7D:DA:71:13 (iOS Ready 1.01)");
  const QString serial = QStringLiteral("QX2410-00731");
  // The widest the VCI can send: 31 of the widest letter, no blank.
  const QString unbroken = QString(31, QLatin1Char('W'));
  const QString long_words = QStringLiteral("QX2410-00731-REV-B (calibrated 2026-11-02 09:14 in the workshop)");
  // kOneLine: whole on one line at the row's font; kWhole: whole, on one
  // line or two, at that font or a smaller one; kElided: cut short.
  enum class Shown { kOneLine, kWhole, kElided };
  const FontsBesideTheProgram fonts;
  const struct {
    const char* name;
    int width;
    QString value;
    Shown shown;
  } cases[] = {
      {"full_width_address", 878, address, Shown::kOneLine},
      {"full_width_serial", 878, serial, Shown::kOneLine},
      {"full_width_unbroken", 878, unbroken, Shown::kWhole},
      {"scale_two_address", 560, address, Shown::kWhole},
      {"scale_two_unbroken", 560, unbroken, Shown::kWhole},
      {"scale_two_long_words", 560, long_words, Shown::kWhole},
      {"narrow_address", 420, address, Shown::kWhole},
      {"narrow_unbroken", 300, unbroken, Shown::kElided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget holder;
    auto* row = new ui::TfraInfoValue(&holder);
    row->resize(c.width, 45);
    row->SetTexts(QStringLiteral("Bluetooth MAC Address"), c.value);
    holder.resize(c.width, 45);
    holder.show();
    QLabel* title = row->TitleLabel;
    QLabel* value = row->ValueLabel;
    // Both labels lie inside the row, side by side, and draw their text
    // inside themselves.
    EXPECT_GE(title->x(), 20);
    EXPECT_LE(title->geometry().right(), value->x());
    EXPECT_LE(value->geometry().right(), c.width - 20);
    EXPECT_TRUE(title->contentsRect().contains(DrawnText(title)));
    const QRect drawn = DrawnText(value);
    EXPECT_TRUE(value->contentsRect().contains(drawn)) << drawn.width() << "x" << drawn.height() << " in "
                                                       << value->width() << "x" << value->height();
    EXPECT_EQ(row->Value(), c.value);
    switch (c.shown) {
      case Shown::kOneLine:
        EXPECT_EQ(value->text(), c.value);
        EXPECT_EQ(value->font().pixelSize(), 19);
        EXPECT_TRUE(value->toolTip().isEmpty());
        break;
      case Shown::kWhole:
        EXPECT_EQ(value->text(), c.value);  // what a selection copies
        EXPECT_TRUE(value->toolTip().isEmpty() || value->toolTip() == c.value);
        if (value->wordWrap() || value->font().pixelSize() < 19) {
          EXPECT_EQ(value->toolTip(), c.value);
        }
        break;
      case Shown::kElided:
        EXPECT_NE(value->text(), c.value);
        EXPECT_EQ(value->toolTip(), c.value);
        break;
    }
    if (c.width == 560) Screenshot(&holder, QStringLiteral("info_row_%1").arg(c.name));
  }
}

// The page itself in a window shrunk as on a 1280 by 800 screen at a scale
// factor of 2: every row's title and value in sight, whether the content
// is scrolled to its left or right end (where the focus on END takes it).
TEST_F(WizardWindowTest, TheInformationRowsStayInSightInAShrunkWindow) {
  InstallAnsweringVci();
  Store({R"("FirstStart"=dword:00000000)", R"("Language"="GB")"});
  ui::TfrmMain& w = Open();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Return);
  ASSERT_EQ(w.Flow().CurrentPage(), kInformation);
  ASSERT_TRUE(w.Flow().LastTest().Success);
  w.setFixedSize(636, 360);
  auto* scroll = w.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QTest::qWait(50);
  ASSERT_LT(scroll->viewport()->width(), 1018);
  for (const int end : {scroll->horizontalScrollBar()->minimum(), scroll->horizontalScrollBar()->maximum()}) {
    SCOPED_TRACE(end);
    scroll->horizontalScrollBar()->setValue(end);
    QTest::qWait(20);
    for (ui::TfraInfoValue* row : w.InfoValues) {
      for (QLabel* label : {row->TitleLabel, row->ValueLabel}) {
        const QRect drawn = DrawnText(label).translated(label->mapTo(scroll->viewport(), QPoint(0, 0)));
        EXPECT_GE(drawn.left(), 0) << label->text().toStdString() << " at " << drawn.left() << " of "
                                   << scroll->viewport()->width();
        EXPECT_LE(drawn.right(), scroll->viewport()->width()) << label->text().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace korvane
