// TfrmShowMessage: the Updater's modal message dialog. One page per mode, of
// which only the requested one shows: 1 input, 2 message, 3 OK, 4 Yes/No,
// 5 memo with OK/Cancel, 6 picture with OK; any other mode the empty page.
#pragma once

#include <QDialog>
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
  TfrmShowMessage(QWidget* owner, const QString& text, int mode);

  int Mode() const { return mode_; }
  // The answer of mode 1.
  QString Answer() const;
  // Shows the dialog modally and returns its modal result.
  int Run();

 private:
  void Finish(int result);
  QPushButton* Button(const QString& text, int result);
  QLabel* TextLabel(const QString& text);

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
