// Building and drawing the connection frame.
#include "wizard/ui/connection_frame.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>

#include "wizard/ui/art.h"
#include "wizard/ui/small_frames.h"

namespace korvane::ui {
namespace {

// A one-pixel border, grey, or red around text that is wrong; two pixels,
// dark (or red), while the edit has the keyboard focus, so the focus shows
// also between two blinks of the cursor.
QString EditStyle(bool wrong) {
  // Border and padding add up to 4 pixels in both states (1 + 3 and 2 + 2), so the text does not
  // shift sideways when the focus comes or goes.
  return QStringLiteral(
             "QLineEdit { border: 1px solid %1; padding-left: 3px; font-size: 19px; }"
             "QLineEdit:focus { border: 2px solid %2; padding-left: 2px; }")
      .arg(wrong ? QStringLiteral("rgb(192,0,0)") : QStringLiteral("rgb(160,160,160)"),
           wrong ? QStringLiteral("rgb(192,0,0)") : QStringLiteral("rgb(79,79,79)"));
}

QLineEdit* Edit(QWidget* parent, int x, int y) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(x, y, 170, 30);
  edit->setStyleSheet(EditStyle(false));
  QPalette palette = edit->palette();
  // Active and Inactive get the same black, so the text keeps its colour when the window goes to
  // the background. The disabled grey is the one Show gives to the labels of a disabled row, and
  // the base stays white.
  palette.setColor(QPalette::Active, QPalette::Text, Qt::black);
  palette.setColor(QPalette::Inactive, QPalette::Text, Qt::black);
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(224, 224, 224));
  palette.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
  edit->setPalette(palette);
  return edit;
}

QLabel* Label(QWidget* parent, const char* source, int x, int y, int w) {
  auto* label = new QLabel(parent);
  label->setGeometry(x, y, w, 30);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A null source leaves the label empty and unknown to RetranslateAll until SetSourceText is
  // called on it, as Show does for LogValueLabel.
  if (source) SetSourceText(label, source);
  return label;
}

QWidget* Line(QWidget* parent, int x, int y, int w) {
  auto* line = new QWidget(parent);
  line->setGeometry(x, y, w, 1);
  // A plain child widget does not fill itself with its palette's Window colour unless told to;
  // without this the line would be invisible.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, QColor(224, 224, 224));
  line->setPalette(palette);
  return line;
}

}  // namespace

ClickableImage::ClickableImage(QWidget* parent) : QLabel(parent) {
  // A QLabel takes no focus by default. StrongFocus lets both Tab and a click give it, which the
  // key handling and the dotted frame depend on.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void ClickableImage::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that got the press, even when the pointer has left it. The
  // rect test therefore lets the user drop a click by dragging off the picture.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void ClickableImage::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      // A held Space clicks once; otherwise the log switch would flip with each key repeat. The
      // repeats are still consumed by the return.
      if (!event->isAutoRepeat()) emit clicked();
      return;
    case Qt::Key_Up:
    case Qt::Key_Left:
      emit arrowPressed(-1);
      return;
    case Qt::Key_Down:
    case Qt::Key_Right:
      emit arrowPressed(+1);
      return;
    default:
      // The base class gets the remaining keys, so they can travel on to the parent.
      QLabel::keyPressEvent(event);
  }
}

void ClickableImage::paintEvent(QPaintEvent* event) {
  // The picture is painted first so that the focus frame lies on top of it.
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
  // A one-pixel outline reaches one pixel beyond the rectangle's width and height. For a 60 by 30
  // picture the rectangle is 59 by 29, which keeps the right and bottom edges visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TfraConnectionType::TfraConnectionType(QWidget* parent) : QWidget(parent) {
  UseWizardLook(this);
  resize(870, 270);
  USBRadioImage = new ClickableImage(this);
  USBRadioImage->setGeometry(20, 30, 30, 30);
  USBLabel = Label(this, "USB", 55, 30, 160);
  USBComLabel = Label(this, "VIRTUAL COM:", 225, 30, 260);
  // Up to three digits, typed or pasted; no mask, so a digit typed anywhere
  // goes in at once.
  USBComEdit = Edit(this, 490, 30);
  // The validator's pattern also accepts an empty text, so the user can clear the edit completely.
  USBComEdit->setMaxLength(3);
  USBComEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), USBComEdit));
  cmdUSBInstallDrivers = new FlatButton(QString(), this);
  cmdUSBInstallDrivers->setObjectName(QStringLiteral("cmdUSBInstallDrivers"));
  cmdUSBInstallDrivers->setGeometry(680, 15, 170, 60);
  SetSourceText(cmdUSBInstallDrivers, "DRIVERS");
  Line(this, 225, 90, 625);
  BluetoothRadioImage = new ClickableImage(this);
  BluetoothRadioImage->setGeometry(20, 120, 30, 30);
  BluetoothLabel = Label(this, "BLUETOOTH", 56, 120, 160);
  BluetoothMACLabel = Label(this, "MAC ADDRESS:", 225, 120, 260);
  // Free text: an address typed or pasted in any usual form; what is no
  // address is marked, with the reason below the edit.
  BluetoothMACEdit = Edit(this, 490, 120);
  // More than the 17 characters of a colon-separated address, leaving room for stray blanks or
  // other separators in pasted text.
  BluetoothMACEdit->setMaxLength(32);
  // Replaces the 170 pixels set by Edit; the edit now ends at 490 + 250 = 740, inside the page's
  // 870.
  BluetoothMACEdit->resize(250, 30);  // room for all 17 characters at the page's font
  BluetoothMACEdit->setPlaceholderText(QStringLiteral("00:1A:7D:DA:71:13"));
  BluetoothMACProblemLabel = new QLabel(this);
  BluetoothMACProblemLabel->setObjectName(QStringLiteral("BluetoothMACProblemLabel"));
  BluetoothMACProblemLabel->setGeometry(225, 152, 625, 26);
  // Keeps the label from reading any part of the message as markup.
  BluetoothMACProblemLabel->setTextFormat(Qt::PlainText);
  QFont small = font();
  small.setPixelSize(15);
  BluetoothMACProblemLabel->setFont(small);
  SetTextColor(BluetoothMACProblemLabel, QColor(192, 0, 0));
  // Stays hidden until Show gets a view with a non-empty mac_problem.
  BluetoothMACProblemLabel->hide();
  Line(this, 20, 180, 830);
  LogLabel = Label(this, "SAVE LOG TO FILE:", 225, 210, 260);
  LogCheckImage = new ClickableImage(this);
  LogCheckImage->setGeometry(490, 210, 60, 30);
  // Has no source text yet because ON or OFF depends on the view.
  LogValueLabel = Label(this, nullptr, 570, 210, 200);

  for (auto [widget, name] : {std::pair<QWidget*, const char*>{USBRadioImage, "USBRadioImage"},
                              {USBComEdit, "USBComEdit"},
                              {BluetoothRadioImage, "BluetoothRadioImage"},
                              {BluetoothMACEdit, "BluetoothMACEdit"},
                              {LogCheckImage, "LogCheckImage"}}) {
    widget->setObjectName(QString::fromLatin1(name));
  }
  // Tab in reading order: the two marks, the fields of their rows, the log
  // switch (then the window's BACK and NEXT).
  QWidget::setTabOrder(USBRadioImage, BluetoothRadioImage);
  // Each call places its second widget right after its first, so the calls form a chain: the
  // second widget of one is the first of the next. A widget added to the page has to be linked in
  // at its place in this chain.
  QWidget::setTabOrder(BluetoothRadioImage, USBComEdit);
  QWidget::setTabOrder(USBComEdit, cmdUSBInstallDrivers);
  QWidget::setTabOrder(cmdUSBInstallDrivers, BluetoothMACEdit);
  QWidget::setTabOrder(BluetoothMACEdit, LogCheckImage);

  // The two radio marks are one group for the arrow keys: an arrow moves
  // the focus to the other mark and chooses it.
  for (auto [from, to] : {std::pair{USBRadioImage, BluetoothRadioImage}, std::pair{BluetoothRadioImage, USBRadioImage}}) {
    // The step is ignored because with two marks either direction leads to the other one. The
    // capture "to = to" copies the pointer, as a structured binding cannot be captured directly
    // before C++20.
    connect(from, &ClickableImage::arrowPressed, this, [to = to](int) {
      to->setFocus(Qt::TabFocusReason);
      // Goes out through the same signal as a mouse click, so the owner needs no separate handling
      // for a choice made by arrow key.
      emit to->clicked();
    });
  }
  connect(USBRadioImage, &ClickableImage::clicked, this, &TfraConnectionType::usbRadioClicked);
  connect(BluetoothRadioImage, &ClickableImage::clicked, this, &TfraConnectionType::bluetoothRadioClicked);
  connect(LogCheckImage, &ClickableImage::clicked, this, &TfraConnectionType::logSwitchClicked);
  // textChanged also fires for setText, not just for typing. Without the showing_ test, drawing a
  // view would be reported back to the owner as a user's edit.
  connect(USBComEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!showing_) emit comEditChanged(text.toStdString());
  });
  connect(BluetoothMACEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!showing_) emit macEditChanged(text.toStdString());
  });
  connect(cmdUSBInstallDrivers, &FlatButton::clicked, this, &TfraConnectionType::installDriversClicked);
}

void TfraConnectionType::Show(const ConnectionChoice::View& view) {
  // Raised for the whole drawing. The edits emit textChanged directly from within setText, so
  // their signals arrive before the flag is cleared at the end.
  showing_ = true;
  // Both marks are drawn from the one flag usb_chosen, so exactly one of them is shown as on.
  USBRadioImage->setPixmap(Picture(view.usb_chosen ? QStringLiteral("radio_on") : QStringLiteral("radio_off"), 30, 30));
  BluetoothRadioImage->setPixmap(
      Picture(view.usb_chosen ? QStringLiteral("radio_off") : QStringLiteral("radio_on"), 30, 30));
  cmdUSBInstallDrivers->SetButtonEnabled(view.drivers_enabled);
  SetTextColor(USBComLabel, view.drivers_enabled ? QColor(Qt::black) : QColor(224, 224, 224));
  USBComEdit->setEnabled(view.drivers_enabled);
  SetTextColor(BluetoothMACLabel, view.mac_enabled ? QColor(Qt::black) : QColor(224, 224, 224));
  BluetoothMACEdit->setEnabled(view.mac_enabled);
  const QString com = QString::fromStdString(view.com_text);
  // setText moves the cursor to the end. Skipping it when the text is already the same lets the
  // user type in the middle of the edit while each change is drawn again.
  if (USBComEdit->text() != com) USBComEdit->setText(com);
  const QString mac = QString::fromStdString(view.mac_text);
  if (BluetoothMACEdit->text() != mac) BluetoothMACEdit->setText(mac);
  const bool problem = !view.mac_problem.empty();
  BluetoothMACProblemLabel->setText(problem ? TrText(view.mac_problem) : QString());
  BluetoothMACProblemLabel->setVisible(problem);
  // Set on every call, so the red border goes away as soon as a view without a problem is drawn.
  BluetoothMACEdit->setStyleSheet(EditStyle(problem));
  LogCheckImage->setPixmap(Picture(view.log_on ? QStringLiteral("check_on") : QStringLiteral("check_off"), 60, 30));
  // Stores the new word as the label's source as well, so a later RetranslateAll translates the
  // current state.
  SetSourceText(LogValueLabel, view.log_on ? "ON" : "OFF");
  showing_ = false;
}

}  // namespace korvane::ui
