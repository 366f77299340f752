// TfraConnectionType: the connection page's widgets (radio marks, masked
// COM and address edits, DRIVERS, the log switch). It draws a
// ConnectionChoice::View and reports the user's clicks and edits; the
// logic lives in ConnectionChoice and PageFlow.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "wizard/core/connection_choice.h"
#include "wizard/ui/flat_button.h"

namespace korvane::ui {

// A picture that reports a click: by the mouse, or by Space while it has
// the keyboard focus (drawn as a dotted frame around it). Arrow keys are
// reported for the owner to move between radio marks.
class ClickableImage : public QLabel {
  Q_OBJECT

 public:
  explicit ClickableImage(QWidget* parent);

 signals:
  void clicked();
  // Up or Left (-1), Down or Right (+1).
  void arrowPressed(int step);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class TfraConnectionType : public QWidget {
  Q_OBJECT

 public:
  explicit TfraConnectionType(QWidget* parent);

  // Draws `view` without reporting the edits' own changes.
  void Show(const ConnectionChoice::View& view);

  ClickableImage* USBRadioImage;
  QLabel* USBLabel;
  QLabel* USBComLabel;
  QLineEdit* USBComEdit;
  FlatButton* cmdUSBInstallDrivers;
  ClickableImage* BluetoothRadioImage;
  QLabel* BluetoothLabel;
  QLabel* BluetoothMACLabel;
  QLineEdit* BluetoothMACEdit;
  QLabel* BluetoothMACProblemLabel;
  QLabel* LogLabel;
  ClickableImage* LogCheckImage;
  QLabel* LogValueLabel;

 signals:
  void usbRadioClicked();
  void bluetoothRadioClicked();
  void comEditChanged(const std::string& text);
  void macEditChanged(const std::string& text);
  void logSwitchClicked();
  // DRIVERS clicked while enabled.
  void installDriversClicked();

 private:
  bool showing_ = false;
};

}  // namespace korvane::ui
