// The wizard's small frames: the buttons band (BACK and NEXT), the title
// band with its two phases, and one row of the information page.
#pragma once

#include <QLabel>
#include <QWidget>

#include "wizard/ui/flat_button.h"

namespace korvane::ui {

// White band, 120 pixels high, with BACK at 302,30 and NEXT at 522,30.
class TfraButtons : public QWidget {
 public:
  explicit TfraButtons(QWidget* parent);
  FlatButton* cmdBack;
  FlatButton* cmdNext;
};

// A dark title band with white bold text over the phase picture and the
// two phase labels.
class TfraTitle : public QWidget {
 public:
  explicit TfraTitle(QWidget* parent);
  // Phase 1: first picture, phase 1 labels white, phase 2 labels light
  // grey. Phase 2: second picture, phase 1 labels black, phase 2 white.
  void SetPhase(int phase);
  int Phase() const { return phase_; }

  QLabel* TitleLabel;
  QLabel* ProgressImage;
  QLabel* Phase1NrLabel;
  QLabel* Phase1Label;
  QLabel* Phase2NrLabel;
  QLabel* Phase2Label;

 private:
  int phase_ = 0;
};

// One information row, 45 pixels high: title on the left, bold value on
// the right, a one-pixel separator along the bottom. A title or value too
// long for its room wraps onto a second line, then takes a smaller font,
// and only past the smallest one is elided; whenever the value is not shown
// whole on one line at the row's font, its tooltip holds the whole value.
// Selected and copied, the value is the whole value (unless elided).
class TfraInfoValue : public QWidget {
 public:
  explicit TfraInfoValue(QWidget* parent);
  void SetTexts(const QString& title, const QString& value);
  const QString& Value() const { return value_; }
  QLabel* TitleLabel;
  QLabel* ValueLabel;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the two labels out in the row and fits their texts in.
  void Fit();

  QString title_ = QStringLiteral("---");
  QString value_ = QStringLiteral("---");
  QFont title_font_;
  QFont value_font_;
};

// The look shared by the wizard's windows: white, "Roboto" at `pixels`.
void UseWizardLook(QWidget* widget, int pixels = 19);
// Colours a label's text.
void SetTextColor(QLabel* label, const QColor& color);

}  // namespace korvane::ui
