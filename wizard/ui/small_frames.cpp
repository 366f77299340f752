// Layout and looks of the buttons band, the title band and the info row.
#include "wizard/ui/small_frames.h"

#include <QPainter>

#include "wizard/ui/art.h"

namespace korvane::ui {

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
  TitleLabel->setAutoFillBackground(true);
  QPalette band = TitleLabel->palette();
  band.setColor(QPalette::Window, QColor(79, 79, 79));
  band.setColor(QPalette::WindowText, Qt::white);
  TitleLabel->setPalette(band);
  QFont bold = font();
  bold.setBold(true);
  TitleLabel->setFont(bold);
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
  SetPhase(1);
}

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
  TitleLabel = new QLabel(QStringLiteral("---"), this);
  TitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ValueLabel = new QLabel(QStringLiteral("---"), this);
  ValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont bold = font();
  bold.setBold(true);
  ValueLabel->setFont(bold);
  ValueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The values come from the VCI: shown as they are, never as markup.
  TitleLabel->setTextFormat(Qt::PlainText);
  ValueLabel->setTextFormat(Qt::PlainText);
  resize(878, 45);
}

void TfraInfoValue::resizeEvent(QResizeEvent*) {
  const int half = (width() - 40) / 2;
  TitleLabel->setGeometry(20, 0, half, height() - 1);
  ValueLabel->setGeometry(20 + half, 0, width() - 40 - half, height() - 1);
}

void TfraInfoValue::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Shadow));
  painter.drawLine(20, height() - 1, width() - 21, height() - 1);
}

}  // namespace korvane::ui
