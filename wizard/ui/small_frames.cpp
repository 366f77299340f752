// Layout and looks of the buttons band, the title band and the info row.
#include "wizard/ui/small_frames.h"

#include <QPainter>
#include <algorithm>

#include "wizard/ui/art.h"

namespace korvane::ui {

// Builds the wizard's fixed bands and its information row out of child widgets placed by pixel.
// Each constructor applies the shared look first, because the fonts and palettes set afterwards
// start from it. The title band recolours its labels and swaps its picture on a phase change. The
// information row keeps its full texts and base fonts and lays itself out again from them on every
// resize or text change, so a text shortened in a narrow row comes back whole in a wide one.
void UseWizardLook(QWidget* widget, int pixels) {
  QFont font(QStringLiteral("Roboto"));
  font.setPixelSize(pixels);
  widget->setFont(font);
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  widget->setPalette(palette);
}

void SetTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

TfraButtons::TfraButtons(QWidget* parent) : QWidget(parent) {
  UseWizardLook(this);
  resize(1024, 120);
  // The pair is centred: 302 + 200 + 20 + 200 = 722, which leaves 302 of the 1024 pixels on the
  // right as well.
  cmdBack = new FlatButton(QString(), this);
  cmdBack->setObjectName(QStringLiteral("cmdBack"));
  cmdBack->setGeometry(302, 30, 200, 60);
  SetSourceText(cmdBack, "BACK");
  cmdNext = new FlatButton(QString(), this);
  cmdNext->setObjectName(QStringLiteral("cmdNext"));
  cmdNext->setGeometry(522, 30, 200, 60);
  SetSourceText(cmdNext, "NEXT");
}

TfraTitle::TfraTitle(QWidget* parent) : QWidget(parent) {
  UseWizardLook(this);
  resize(1024, 185);
  TitleLabel = new QLabel(this);
  TitleLabel->setGeometry(0, 0, 1024, 60);
  TitleLabel->setAlignment(Qt::AlignCenter);
  // Without this the label would not paint the dark Window colour set in its palette below.
  TitleLabel->setAutoFillBackground(true);
  QPalette band = TitleLabel->palette();
  band.setColor(QPalette::Window, QColor(79, 79, 79));
  band.setColor(QPalette::WindowText, Qt::white);
  TitleLabel->setPalette(band);
  QFont bold = font();
  bold.setBold(true);
  TitleLabel->setFont(bold);
  // Created before the phase labels: later siblings stack on top, so the numbers and names stand
  // over the picture.
  ProgressImage = new QLabel(this);
  ProgressImage->setGeometry(0, 60, 1024, 125);
  ProgressImage->setAlignment(Qt::AlignCenter);
  const auto label = [&](int x, int y, int w, int h, bool is_bold) {
    auto* l = new QLabel(this);
    l->setGeometry(x, y, w, h);
    l->setAlignment(Qt::AlignCenter);
    if (is_bold) l->setFont(bold);
    return l;
  };
  Phase1NrLabel = label(320, 90, 191, 25, true);
  Phase1Label = label(320, 120, 191, 45, false);
  Phase2NrLabel = label(540, 90, 151, 25, true);
  Phase2Label = label(540, 120, 151, 45, false);
  SetSourceText(Phase1NrLabel, "Phase 01");
  SetSourceText(Phase2NrLabel, "Phase 02");
  // Has to come last, as it colours all four phase labels and fills the picture.
  SetPhase(1);
}

// Any value but 2 gets the looks of phase 1, while Phase() returns the number as it was given.
void TfraTitle::SetPhase(int phase) {
  phase_ = phase;
  const QColor light(224, 224, 224);
  ProgressImage->setPixmap(Picture(phase == 2 ? QStringLiteral("phase2") : QStringLiteral("phase1"), 1024, 125));
  const QColor first = phase == 2 ? QColor(Qt::black) : QColor(Qt::white);
  const QColor second = phase == 2 ? QColor(Qt::white) : light;
  SetTextColor(Phase1NrLabel, first);
  SetTextColor(Phase1Label, first);
  SetTextColor(Phase2NrLabel, second);
  SetTextColor(Phase2Label, second);
}

TfraInfoValue::TfraInfoValue(QWidget* parent) : QWidget(parent) {
  UseWizardLook(this);
  title_font_ = font();
  TitleLabel = new QLabel(title_, this);
  TitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ValueLabel = new QLabel(value_, this);
  ValueLabel->setObjectName(QStringLiteral("ValueLabel"));
  ValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Both base fonts are kept in members because FitLabel() changes the fonts of the labels
  // themselves.
  value_font_ = font();
  value_font_.setBold(true);
  ValueLabel->setFont(value_font_);
  ValueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The values come from the VCI: shown as they are, never as markup.
  TitleLabel->setTextFormat(Qt::PlainText);
  ValueLabel->setTextFormat(Qt::PlainText);
  resize(878, 45);
}

void TfraInfoValue::SetTexts(const QString& title, const QString& value) {
  title_ = title;
  value_ = value;
  Fit();
}

void TfraInfoValue::resizeEvent(QResizeEvent*) { Fit(); }

namespace {

// Puts `text` into `label` within `width` by `height`: on one line at
// `base`, else on two (wrapped at blanks), first at `base`, then at ever
// smaller sizes down to 11 pixels, else elided on one line at that size.
// True when it stands whole on one line at `base`.
bool FitLabel(QLabel* label, const QString& text, const QFont& base, int width, int height) {
  constexpr int kSmallestPixels = 11;
  QFont font = base;
  bool wrap = false;
  bool fitted = false;
  // From a base of 19 this tries 19, 18 and so on down to 11, and stops at the first size that
  // fits. `font` keeps the last size tried, which the elided text then uses.
  for (int pixels = base.pixelSize(); pixels >= kSmallestPixels && !fitted; --pixels) {
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(text) <= width) {
      fitted = true;
      wrap = false;
    } else {
      // The rectangle is far taller than the row, so the result shows the height the wrapped text
      // really needs. A single word wider than the label makes the result too wide and counts as
      // not fitting.
      const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, 10 * height), Qt::TextWordWrap, text);
      fitted = wrap = wrapped.width() <= width && wrapped.height() <= height;
    }
  }
  label->setFont(font);
  label->setWordWrap(wrap);
  label->setText(fitted ? text : QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
  return fitted && !wrap && font.pixelSize() == base.pixelSize();
}

}  // namespace

void TfraInfoValue::Fit() {
  constexpr int kMargin = 20;
  constexpr int kGap = 15;
  constexpr int kFullInner = 878 - 2 * kMargin;
  const int inner = std::max(0, width() - 2 * kMargin);
  const int row = height() - 1;
  // At the full width each label has its half; with less room the title
  // takes what it needs, up to half, and the value the rest.
  const bool full = inner >= kFullInner;
  const int title_needed = QFontMetrics(title_font_).horizontalAdvance(title_) + 1;
  // At width 878, inner is 838, the title gets 419, the value starts at 439 and has 419. At width
  // 500 with a title needing 100, inner is 460, the value starts at 20 + 100 + 15 = 135 and has
  // 345.
  const int title_width = full ? inner / 2 : std::min(title_needed, inner / 2);
  const int value_left = kMargin + title_width + (full ? 0 : kGap);
  const int room = std::max(0, kMargin + inner - value_left);
  TitleLabel->setGeometry(kMargin, 0, title_width, row);
  ValueLabel->setGeometry(value_left, 0, room, row);
  FitLabel(TitleLabel, title_, title_font_, title_width, row);
  // The empty string clears a tooltip left from an earlier, longer value or a narrower row.
  ValueLabel->setToolTip(FitLabel(ValueLabel, value_, value_font_, room, row) ? QString() : value_);
}

void TfraInfoValue::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Shadow));
  // Drawn in the bottom pixel row, which Fit() leaves free by making the labels one pixel shorter
  // than the row.
  painter.drawLine(20, height() - 1, width() - 21, height() - 1);
}

}  // namespace korvane::ui
