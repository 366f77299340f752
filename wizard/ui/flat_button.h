// A panel used as a button: a flat, one-pixel-bordered box whose looks
// follow FlatButtonState. It reports clicks only while enabled; owners may
// also read its state bits. While enabled it takes the keyboard focus
// (drawn as a dotted frame inside the border), and Space or Return on it
// clicks it.
#pragma once

#include <QWidget>

#include "wizard/core/flat_button.h"

namespace korvane::ui {

class FlatButton : public QWidget {
  Q_OBJECT

 public:
  FlatButton(const QString& text, QWidget* parent);

  void setText(const QString& text);
  QString text() const { return text_; }
  // SetButtonEnabled: sets or clears the enabled bit and repaints.
  void SetButtonEnabled(bool enabled);
  bool ButtonEnabled() const { return state_.Enabled(); }
  int StateBits() const { return state_.Bits(); }

 signals:
  // A press and release on the button while it is enabled.
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString text_;
  FlatButtonState state_;
};

}  // namespace korvane::ui
