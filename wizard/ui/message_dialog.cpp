// The message dialog's layout, its button rules, and the one program-wide
// dialog.
#include "wizard/ui/message_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "wizard/ui/art.h"
#include "wizard/ui/window_decoration.h"

namespace korvane::ui {
namespace {

// Shows a message whose button rules live in MessageDialogModel: clicks, Return and close commands
// are put to the model, and the widget carries out the outcome it returns. ShowDialog replaces the
// current dialog and hands back the shared model; CloseDialog reads the result and frees the
// widget. The one dialog is held in a QPointer, which turns null by itself if the owner window
// destroys the dialog first.
QPointer<TfrmShowMessage>& TheDialog() {
  static QPointer<TfrmShowMessage> dialog;
  return dialog;
}

}  // namespace

TfrmShowMessage::TfrmShowMessage(QWidget* owner, std::shared_ptr<MessageDialogModel> model)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), model_(std::move(model)) {
  UseWizardLook(this);
  setObjectName(QStringLiteral("TfrmShowMessage"));
  setWindowTitle(QApplication::applicationDisplayName());
  setFixedSize(634, 371);
  Label = new QLabel(this);
  Label->setGeometry(20, 0, 594, 251);
  Label->setAlignment(Qt::AlignCenter);
  Label->setWordWrap(true);
  Label->setTextFormat(Qt::PlainText);
  QFont big = font();
  big.setPixelSize(24);
  Label->setFont(big);
  Label->setText(QString::fromStdString(model_->Text()));
  DetailLabel = new QLabel(this);
  DetailLabel->setObjectName(QStringLiteral("DetailLabel"));
  DetailLabel->setGeometry(30, 135, 574, 116);
  DetailLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  DetailLabel->setWordWrap(true);
  DetailLabel->setTextFormat(Qt::PlainText);
  QFont small = font();
  small.setPixelSize(17);
  DetailLabel->setFont(small);
  SetTextColor(DetailLabel, QColor(79, 79, 79));
  DetailLabel->hide();
  ButtonsFrame = new TfraButtons(this);
  ButtonsFrame->setGeometry(0, 251, 634, 120);
  ButtonsFrame->cmdBack->move(107, 30);
  ButtonsFrame->cmdNext->move(327, 30);
  // Comes before the captions, so the model's own texts are what the buttons end up showing.
  RetranslateAll(this);
  ButtonsFrame->cmdBack->setText(QString::fromStdString(model_->LeftCaption()));
  ButtonsFrame->cmdNext->setText(QString::fromStdString(model_->RightCaption()));
  // Two 200-pixel buttons sit at 107 and 327, 20 pixels apart; a single one is centred at (634 -
  // 200) / 2 = 217.
  if (!model_->LeftShown()) ButtonsFrame->cmdNext->move((634 - 200) / 2, 30);
  ShowButtons();
  connect(ButtonsFrame->cmdBack, &FlatButton::clicked, this, [this] { Clicked(false); });
  connect(ButtonsFrame->cmdNext, &FlatButton::clicked, this, [this] { Clicked(true); });
  ButtonsFrame->cmdNext->setFocus();
}

void TfrmShowMessage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  SetCaptionButtons(this, false);
}

void TfrmShowMessage::SetDetail(const std::string& text) {
  DetailLabel->setText(QString::fromStdString(text));
  DetailLabel->setVisible(!text.empty());
  // With a second line the text moves up to make room for it.
  Label->setGeometry(20, 0, 594, text.empty() ? 251 : 130);
  Label->setAlignment(text.empty() ? Qt::AlignCenter : (Qt::AlignHCenter | Qt::AlignBottom));
}

void TfrmShowMessage::ShowButtons() {
  ButtonsFrame->cmdBack->setVisible(model_->LeftShown());
  ButtonsFrame->cmdNext->setVisible(model_->RightShown());
}

// The model decides what a click means. Hiding the buttons leaves the dialog open, so the caller
// still has to close it; closing ends it with the result of the pressed side.
void TfrmShowMessage::Clicked(bool right) {
  switch (model_->Click(right)) {
    case MessageDialogModel::Outcome::kHideButtons:
      ShowButtons();
      break;
    case MessageDialogModel::Outcome::kClose:
      // Set before done(), so that a reject() arriving while the dialog closes goes to QDialog and
      // doesn't put a second close command to the model.
      closing_by_click_ = true;
      done(right ? MessageDialogModel::kRightResult : MessageDialogModel::kLeftResult);
      break;
    case MessageDialogModel::Outcome::kStay:
      break;
  }
}

void TfrmShowMessage::reject() {
  // QDialog routes its close event and Esc here; a dialog that stays open
  // makes the close event count as ignored.
  if (closing_by_click_) return QDialog::reject();
  switch (model_->CloseCommand()) {
    case MessageDialogModel::Outcome::kClose:
      closing_by_click_ = true;
      done(model_->Result());
      break;
    case MessageDialogModel::Outcome::kHideButtons:
      ShowButtons();
      break;
    case MessageDialogModel::Outcome::kStay:
      break;
  }
}

// Once the right button is hidden, Return no longer answers. Other keys go to QDialog, which turns
// Esc into reject().
void TfrmShowMessage::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && model_->RightShown()) {
    Clicked(true);
    return;
  }
  QDialog::keyPressEvent(event);
}

std::shared_ptr<const MessageDialogModel> ShowDialog(QWidget* owner, const std::string& text, int mode, int flags,
                                                     const std::string& left, const std::string& right,
                                                     const std::string& detail) {
  // Frees the previous dialog first, so there is never more than one.
  CloseDialog();
  auto model = std::make_shared<MessageDialogModel>(text, mode, flags, left, right);
  auto* dialog = new TfrmShowMessage(owner, model);
  dialog->SetDetail(detail);
  // Stored before exec(), whose nested event loop may need CurrentDialog, for example when the
  // main window's closeEvent passes a close command on.
  TheDialog() = dialog;
  if (model->Modal()) {
    // Returns when the dialog has been answered. It is then hidden but still allocated until
    // CloseDialog runs.
    dialog->exec();
  } else {
    dialog->show();
  }
  QCoreApplication::processEvents();
  return model;
}

int CloseDialog() {
  TfrmShowMessage* dialog = TheDialog();
  if (dialog == nullptr) return MessageDialogModel::kNoResult;
  // Read before the delete. The shared pointer is also cleared first, so nothing that runs during
  // hiding or deletion can find the dying dialog.
  const int result = dialog->Model().Result();
  TheDialog() = nullptr;
  dialog->hide();
  delete dialog;
  return result;
}

// ShowDialog blocks until the answer because of the modal flag, and CloseDialog then fetches the
// result and frees the dialog.
int AskOrTell(QWidget* owner, const std::string& text, int mode, const std::string& detail) {
  ShowDialog(owner, text, mode, MessageDialogModel::kModal | MessageDialogModel::kCloseOnClick, {}, {}, detail);
  return CloseDialog();
}

// The dialog can be hidden yet not freed, so a caller that needs it on screen also checks
// isVisible().
TfrmShowMessage* CurrentDialog() { return TheDialog(); }

}  // namespace korvane::ui
