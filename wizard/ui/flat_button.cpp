// Painting the flat button by its state and forwarding mouse events to it.
#include "wizard/ui/flat_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace korvane::ui {
namespace {
QColor ToColor(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }
}  // namespace

FlatButton::FlatButton(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void FlatButton::setText(const QString& text) {
  text_ = text;
  update();
}

void FlatButton::SetButtonEnabled(bool enabled) {
  state_.SetEnabled(enabled);
  // A disabled button is passed over by Tab; one that loses its enabled bit
  // while focused hands the focus on.
  setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  // Changing the focus policy does not take away focus the button already has, so it is moved
  // explicitly.
  if (!enabled && hasFocus()) focusNextChild();
  update();
}

void FlatButton::paintEvent(QPaintEvent*) {
  const ButtonLook look = state_.Look();
  QPainter painter(this);
  painter.fillRect(rect(), ToColor(look.background));
  painter.setPen(ToColor(look.border));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(ToColor(look.text));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text_);
  if (hasFocus()) {
    painter.setPen(QPen(ToColor(look.border), 2));
    // The two-pixel pen is centred one pixel inside the edge, so it covers the outermost two
    // pixels and thickens the plain border drawn before.
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
    painter.setPen(QPen(ToColor(look.text), 1, Qt::DotLine));
    // Leaves five clear pixels on each side: on a button 170 wide the dotted lines run at columns
    // 5 and 164.
    painter.drawRect(rect().adjusted(5, 5, -6, -6));
  }
}

void FlatButton::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) return QWidget::keyPressEvent(event);
  // A held key clicks once. Repeats and presses on a disabled button are swallowed here and not
  // passed to the parent.
  if (!event->isAutoRepeat() && state_.Enabled()) emit clicked();
}

void FlatButton::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // paintEvent draws the focus frame from hasFocus(), so gaining or losing focus needs a repaint.
  update();
}

void FlatButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void FlatButton::enterEvent(QEnterEvent*) {
  state_.MouseEnter();
  update();
}

void FlatButton::leaveEvent(QEvent*) {
  state_.MouseLeave();
  update();
}

void FlatButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  state_.MouseDown();
  update();
}

void FlatButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Taken before MouseUp changes the state. A release counts as a click only if the button was
  // held down, is enabled and has the pointer still over it.
  const bool was_down = (state_.Bits() & FlatButtonState::kHeldDown) != 0;
  state_.MouseUp();
  update();
  // Emitted last, so that slots find the button already released.
  if (was_down && state_.Enabled() && rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace korvane::ui
