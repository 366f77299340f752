// TfrmShowMessage, the wizard's own message dialog, and the program-wide
// routines around the one dialog that may exist at a time: ShowDialog,
// CloseDialog and AskOrTell.
#pragma once

#include <QDialog>
#include <QLabel>
#include <memory>
#include <string>

#include "wizard/core/message_dialog_model.h"
#include "wizard/ui/small_frames.h"

namespace korvane::ui {

class TfrmShowMessage : public QDialog {
 public:
  TfrmShowMessage(QWidget* owner, std::shared_ptr<MessageDialogModel> model);

  const MessageDialogModel& Model() const { return *model_; }
  QLabel* Label;
  TfraButtons* ButtonsFrame;

 protected:
  // The window's close command counts as the left button.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void Clicked(bool right);
  void ShowButtons();

  std::shared_ptr<MessageDialogModel> model_;
  bool closing_by_click_ = false;
};

// Replaces any dialog still shown by a new one owned by `owner`: mode 1
// one button, mode 2 two; flags of MessageDialogModel. Returns the model,
// whose result the caller (or another thread) may read.
std::shared_ptr<const MessageDialogModel> ShowDialog(QWidget* owner, const std::string& text, int mode, int flags,
                                                     const std::string& left = {}, const std::string& right = {});
// Closes and frees the dialog; its result, or 0 when there is none.
int CloseDialog();
// A modal dialog that closes on a click; the button's result.
int AskOrTell(QWidget* owner, const std::string& text, int mode);
// The dialog now shown, or nullptr.
TfrmShowMessage* CurrentDialog();

}  // namespace korvane::ui
