// The dialog's pages, built once; the mode picks the page and the height.
#include "updater/ui/show_message.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "i18n/translator.h"

namespace tarvik::updater_ui {
namespace {

// Builds a fixed-size modal dialog whose stacked pages are all created in the constructor, with
// the mode choosing the page, the height and the first focus. Buttons and the Enter key of the
// input field end in Finish, which stores the result and leaves the modal loop that Run started.
// Run then hands the stored result to the caller, and the typed text stays readable through Answer
// while the dialog object lives. RunDialog wraps this for callers that need only the result.
constexpr int kWidth = 410;

int HeightOf(int mode) {
  switch (mode) {
    case 1:
    case 3:
    case 4:
      return 260;
    case 2:
      return 230;
    case 5:
    case 6:
      return 340;
    default:
      return 320;
  }
}

QString Tr(const char* text) { return QString::fromStdString(korvane::Tr(text)); }

}  // namespace

QLabel* TfrmShowMessage::TextLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFrameShape(QFrame::Panel);
  label->setFrameShadow(QFrame::Sunken);
  // Room between a wrapped text and the sunken frame.
  label->setMargin(10);
  // A label does not fill its own background by default; without this the white set below would
  // not show.
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, Qt::white);
  label->setPalette(palette);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(19);
  label->setFont(font);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return label;
}

QPushButton* TfrmShowMessage::Button(const QString& text, int result) {
  auto* button = new QPushButton(text);
  button->setMinimumSize(40, 40);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(true);
  // Pages are built from this helper, so a click closes the dialog with the result bound here; a
  // button that needs more must replace this connection.
  connect(button, &QPushButton::clicked, this, [this, result] { Finish(result); });
  return button;
}

TfrmShowMessage::TfrmShowMessage(QWidget* owner, const QString& text, int mode)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      owner_(owner),
      mode_(mode) {
  setWindowTitle(QStringLiteral("UpDate"));
  setModal(true);
  pages_ = new QStackedWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);

  // Appends one page to the stack, so the order of the calls below fixes the page numbers that the
  // mode selects. The layouts take over the content and the buttons, which are created without a
  // parent.
  auto page = [this](QWidget* content, std::initializer_list<QPushButton*> buttons) {
    auto* widget = new QWidget;
    auto* column = new QVBoxLayout(widget);
    if (content != nullptr) column->addWidget(content, 1);
    if (buttons.size() > 0) {
      auto* row = new QHBoxLayout;
      row->addStretch();
      for (QPushButton* button : buttons) row->addWidget(button);
      row->addStretch();
      column->addLayout(row);
    }
    pages_->addWidget(widget);
    return widget;
  };

  page(nullptr, {});  // 0 PageEmpty

  auto* input = new QWidget;  // 1 PageInput
  auto* input_column = new QVBoxLayout(input);
  input_column->setContentsMargins(0, 0, 0, 0);
  input_column->addWidget(TextLabel(text), 1);
  txtInput_ = new QLineEdit;
  txtInput_->setMaxLength(30);
  input_column->addWidget(txtInput_);
  connect(txtInput_, &QLineEdit::returnPressed, this, [this] { Finish(mrOk); });
  QPushButton* ok_input = Button(Tr("OK"), mrOk);
  QPushButton* no_input = Button(Tr("Cancel"), mrCancel);
  // Drops the connection made by Button, so that a click clears the text first and calls Finish
  // once, not twice.
  disconnect(no_input, &QPushButton::clicked, nullptr, nullptr);
  connect(no_input, &QPushButton::clicked, this, [this] {
    txtInput_->clear();
    Finish(mrCancel);
  });
  page(input, {ok_input, no_input});

  page(TextLabel(text), {});  // 2 PageMsg

  QPushButton* ok_ok = Button(Tr("OK"), mrOk);  // 3 PageOk
  page(TextLabel(text), {ok_ok});

  QPushButton* yes = Button(Tr("YES"), mrOk);  // 4 PageYesNo
  QPushButton* no = Button(Tr("NO"), mrNo);
  page(TextLabel(text), {no, yes});

  txtMemo_ = new QPlainTextEdit(text);  // 5 PageMemo
  txtMemo_->setReadOnly(true);
  txtMemo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont memo_font(QStringLiteral("Tahoma"));
  memo_font.setPixelSize(13);
  memo_font.setBold(true);
  txtMemo_->setFont(memo_font);
  QPushButton* ok_memo = Button(Tr("OK"), mrOk);
  page(txtMemo_, {ok_memo, Button(Tr("Cancel"), mrCancel)});

  auto* image = new QWidget;  // 6 PageImage
  auto* image_column = new QVBoxLayout(image);
  image_column->setContentsMargins(0, 0, 0, 0);
  image_column->addWidget(TextLabel(text), 1);
  auto* picture = new QLabel;
  picture->setAlignment(Qt::AlignCenter);
  picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(64, 64));
  image_column->addWidget(picture);
  QPushButton* ok_image = Button(Tr("OK"), mrOk);
  page(image, {ok_image});

  // Any mode outside 1 to 6 becomes 0, which also keeps the focus array below within its bounds.
  const int index = mode >= 1 && mode <= 6 ? mode : 0;
  pages_->setCurrentIndex(index);
  setFixedSize(kWidth, HeightOf(index));
  // Indexed like the pages: a new or moved page needs its entry here too. Pages 0 and 2 have
  // nothing to focus.
  QWidget* focus[] = {nullptr, txtInput_, nullptr, ok_ok, yes, ok_memo, ok_image};
  if (focus[index] != nullptr) {
    focus[index]->setFocus();
    if (auto* button = qobject_cast<QPushButton*>(focus[index])) button->setDefault(true);
  }
}

void TfrmShowMessage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // QPointer turns null when the owner is destroyed, so a vanished or hidden owner falls back to
  // the screen.
  const QRect area = owner_ && owner_->isVisible() ? owner_->frameGeometry()
                     : screen() != nullptr        ? screen()->availableGeometry()
                                                  : QRect();
  // On a 1920 by 1080 area at the origin, a 410 by 260 dialog moves to 959 - 204 = 755 and 539 -
  // 129 = 410.
  if (area.isValid()) move(area.center() - rect().center());
  raise();
  activateWindow();
}

QString TfrmShowMessage::Answer() const { return txtInput_->text(); }

// Keeps the result apart from QDialog's own. Closing by the title bar or Escape does not come
// through here, so Run then returns mrNone rather than mrCancel.
void TfrmShowMessage::Finish(int result) {
  result_ = result;
  done(result);
}

int TfrmShowMessage::Run() {
  exec();
  return result_;
}

int RunDialog(int mode, const QString& text) {
  TfrmShowMessage dialog(nullptr, text, mode);
  return dialog.Run();
}

}  // namespace tarvik::updater_ui
