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
  // A second, smaller line under the text that says more (why a connection
  // fails); plain text, hidden while empty.
  void SetDetail(const std::string& text);
  QLabel* Label;
  QLabel* DetailLabel;
  TfraButtons* ButtonsFrame;

 protected:
  // The window's close command (Esc, close box, Alt+F4) as the model says:
  // NO for a question, the one button otherwise.
  void reject() override;
  // Return answers with the right button unless a focused button took it.
  void keyPressEvent(QKeyEvent* event) override;
  // No caption buttons, whatever the window manager would add.
  void showEvent(QShowEvent* event) override;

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
                                                     const std::string& left = {}, const std::string& right = {},
                                                     const std::string& detail = {});
// Closes and frees the dialog; its result, or 0 when there is none.
int CloseDialog();
// A modal dialog that closes on a click; the button's result. `detail` is
// the dialog's second line.
int AskOrTell(QWidget* owner, const std::string& text, int mode, const std::string& detail = {});
// The dialog now shown, or nullptr.
TfrmShowMessage* CurrentDialog();

}  // namespace korvane::ui
