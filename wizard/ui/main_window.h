// TfrmMain: the wizard's fixed-size window with the title band, the five
// pages and the buttons band. It owns the settings, the language object and
// the page flow, draws the flow's view and forwards every click to it.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

#include "wizard/core/page_flow.h"
#include "wizard/ui/connection_frame.h"
#include "wizard/ui/small_frames.h"
#include "wizard/ui/window_decoration.h"

namespace korvane::ui {

// Where the program lives: its folder (catalogues, fonts and the access
// installer lie beside it) and its own path.
struct ProgramPlace {
  QString folder;
  QString program;
};

// The window's size on a screen with `available` room: its own fixed size,
// or less (the content then scrolls) where the screen is smaller.
QSize FittedWindowSize(const QSize& wanted, const QSize& available);

// Where the information page's rows lie in the page when `visible_width`
// pixels of the page from `visible_left` on are in sight: 878 pixels wide
// and centred where there is room, otherwise across what is in sight, 20
// pixels in from each side, so no value lies out of sight to the right.
QRect InfoPanelGeometry(int visible_left, int visible_width);

class TfrmMain : public QWidget, public FlowHost {
  Q_OBJECT

 public:
  explicit TfrmMain(const ProgramPlace& place);
  ~TfrmMain() override;

  // FormCreate: fonts, settings, language, registration, the first page
  // chosen as soon as the event loop runs.
  void FormCreate();

  // BringToFront: raised above the other windows and activated.
  void BringToFront();

  PageFlow& Flow() { return *flow_; }
  TDllConfig& Settings() { return settings_; }

  TfraTitle* TitleFrame;
  QStackedWidget* PageControl;
  TfraButtons* ButtonsFrame;
  QLabel* WellcomeImage;
  QLabel* WelcomeLabel1;
  QLabel* WelcomeLabel2;
  QListWidget* LanguageListBox;
  QLabel* TurnOnImage;
  TfraConnectionType* ConnectionTypeFrame;
  std::array<TfraInfoValue*, 7> InfoValues;
  QTimer* AutoNextTimer;

  // FlowHost
  void SetAutoNext(int ms) override;
  void ShowView() override;
  void PageShown() override;
  void Retranslate() override;
  void CloseWindow() override;
  void ProcessEvents() override;
  std::shared_ptr<const MessageDialogModel> ShowConnectingDialog() override;
  void ShowConnectingDetail(const std::string& detail) override;
  void CloseConnectingDialog() override;
  void TellConnectionError(const std::string& detail) override;
  void Tell(const std::string& text, const std::string& detail) override;

 protected:
  // The close command (close box, Alt+F4, system menu): while a message
  // dialog is open it goes to the dialog ("Connecting..." counts it as
  // CANCEL); while DRIVERS runs it does nothing; otherwise the window
  // closes.
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // System menu, minimise and close box; no maximise box.
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* NewPage(const char* title);
  // Puts the keyboard focus on a page's first control when the page is
  // shown, when the window takes input again, and on END once enabled.
  void FollowFocus(const WindowView& view);
  // The fixed 1018 by 739, or the screen's room where that is less.
  void FitToScreen();
  // Keeps the information rows in sight as the content scrolls sideways.
  void PlaceInfoPanel();
  void cmdUSBInstallDriversClick();

  ProgramPlace place_;
  TDllConfig settings_;
  KxLanguage language_;
  ConnectionChoice connection_;
  std::unique_ptr<PageFlow> flow_;
  QScrollArea* scroll_;
  QWidget* content_;
  QWidget* info_panel_;
  QList<int> font_ids_;
  // The message dialog keeps the keyboard; the close box reaches
  // closeEvent even while a dialog blocks the window.
  OwnerWindowWatch dialog_watch_;
  bool drawing_ = false;  // ShowView is changing widgets; their signals are not the user's
  int focus_page_ = kNoPage;
  bool focus_window_enabled_ = true;
  bool focus_next_enabled_ = true;
};

}  // namespace korvane::ui
