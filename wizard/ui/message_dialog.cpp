// The message dialog's layout, its button rules, and the one program-wide
// dialog.
#include "wizard/ui/message_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>

#include "wizard/ui/art.h"

namespace korvane::ui {
namespace {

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
  QFont big = font();
  big.setPixelSize(24);
  Label->setFont(big);
  Label->setText(QString::fromStdString(model_->Text()));
  ButtonsFrame = new TfraButtons(this);
  ButtonsFrame->setGeometry(0, 251, 634, 120);
  ButtonsFrame->cmdBack->move(107, 30);
  ButtonsFrame->cmdNext->move(327, 30);
  RetranslateAll(this);
  ButtonsFrame->cmdBack->setText(QString::fromStdString(model_->LeftCaption()));
  ButtonsFrame->cmdNext->setText(QString::fromStdString(model_->RightCaption()));
  if (!model_->LeftShown()) ButtonsFrame->cmdNext->move((634 - 200) / 2, 30);
  ShowButtons();
  connect(ButtonsFrame->cmdBack, &FlatButton::clicked, this, [this] { Clicked(false); });
  connect(ButtonsFrame->cmdNext, &FlatButton::clicked, this, [this] { Clicked(true); });
}

void TfrmShowMessage::ShowButtons() {
  ButtonsFrame->cmdBack->setVisible(model_->LeftShown());
  ButtonsFrame->cmdNext->setVisible(model_->RightShown());
}

void TfrmShowMessage::Clicked(bool right) {
  switch (model_->Click(right)) {
    case MessageDialogModel::Outcome::kHideButtons:
      ShowButtons();
      break;
    case MessageDialogModel::Outcome::kClose:
      closing_by_click_ = true;
      done(right ? MessageDialogModel::kRightResult : MessageDialogModel::kLeftResult);
      break;
    case MessageDialogModel::Outcome::kStay:
      break;
  }
}

void TfrmShowMessage::closeEvent(QCloseEvent* event) {
  if (!closing_by_click_) model_->CloseCommand();
  QDialog::closeEvent(event);
}

void TfrmShowMessage::reject() {
  if (!closing_by_click_) model_->CloseCommand();
  QDialog::reject();
}

std::shared_ptr<const MessageDialogModel> ShowDialog(QWidget* owner, const std::string& text, int mode, int flags,
                                                     const std::string& left, const std::string& right) {
  CloseDialog();
  auto model = std::make_shared<MessageDialogModel>(text, mode, flags, left, right);
  auto* dialog = new TfrmShowMessage(owner, model);
  TheDialog() = dialog;
  if (model->Modal()) {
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
  const int result = dialog->Model().Result();
  TheDialog() = nullptr;
  dialog->hide();
  delete dialog;
  return result;
}

int AskOrTell(QWidget* owner, const std::string& text, int mode) {
  ShowDialog(owner, text, mode, MessageDialogModel::kModal | MessageDialogModel::kCloseOnClick);
  return CloseDialog();
}

TfrmShowMessage* CurrentDialog() { return TheDialog(); }

}  // namespace korvane::ui
