// TfrmShowMessage: the Updater's modal message dialog. One page per mode, of
// which only the requested one shows: 1 input, 2 message, 3 OK, 4 Yes/No,
// 5 memo with OK/Cancel, 6 picture with OK; any other mode the empty page.
// It is a window of its own (transient for no other window, so that a
// window manager does not hold it back behind the window the user works in)
// that stays above the other windows while it waits for its answer, and
// asks to be activated when it appears.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tarvik::updater_ui {

// Modal results.
enum ModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrNo = 7 };

class TfrmShowMessage : public QDialog {
  Q_OBJECT

 public:
  // `owner` (may be none) is the window it is centred on.
  TfrmShowMessage(QWidget* owner, const QString& text, int mode);

  int Mode() const { return mode_; }
  // The answer of mode 1.
  QString Answer() const;
  // Shows the dialog modally and returns its modal result.
  int Run();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Finish(int result);
  QPushButton* Button(const QString& text, int result);
  QLabel* TextLabel(const QString& text);

  QPointer<QWidget> owner_;
  int mode_;
  int result_ = mrNone;
  QStackedWidget* pages_ = nullptr;
  QLineEdit* txtInput_ = nullptr;
  QPlainTextEdit* txtMemo_ = nullptr;
};

// Creates the dialog without owner, shows it modally, frees it and returns
// the result.
int RunDialog(int mode, const QString& text);

}  // namespace tarvik::updater_ui
