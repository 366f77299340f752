// Painting the flat button by its state and forwarding mouse events to it.
#include "wizard/ui/flat_button.h"

#include <QMouseEvent>
#include <QPainter>

namespace korvane::ui {
namespace {
QColor ToColor(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }
}  // namespace

FlatButton::FlatButton(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void FlatButton::setText(const QString& text) {
  text_ = text;
  update();
}

void FlatButton::SetButtonEnabled(bool enabled) {
  state_.SetEnabled(enabled);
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
  const bool was_down = (state_.Bits() & FlatButtonState::kHeldDown) != 0;
  state_.MouseUp();
  update();
  if (was_down && state_.Enabled() && rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace korvane::ui
