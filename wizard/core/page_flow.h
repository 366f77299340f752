// The wizard's five pages and how the user moves through them: the skip
// rules, the page history, NEXT and BACK, the welcome page's automatic
// advance, the language choice, and the VCI test run on the last page. It
// keeps what the main window must show in View() and asks its host (the
// main window) to draw, to run the message loop and to show dialogs, so it
// runs without a display in tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wizard/core/connection_choice.h"
#include "wizard/core/connection_diagnosis.h"
#include "wizard/core/language.h"
#include "wizard/core/message_dialog_model.h"
#include "wizard/core/vci_test.h"
#include "wizard/settings/dll_config.h"

namespace korvane {

enum Page : int { kNoPage = 0, kWelcome = 1, kLanguage = 2, kTurnOn = 3, kConnection = 4, kInformation = 5 };

// What the main window shows. Captions are English sources; the window
// translates them.
struct WindowView {
  int page = kNoPage;
  bool title_shown = true;
  int phase = 1;
  bool buttons_shown = true;
  std::string next_caption = "NEXT";
  bool next_enabled = true;
  bool back_enabled = true;
  bool window_enabled = true;
  int language_selection = -1;  // list index, -1 for none
  std::vector<std::string> row_values = std::vector<std::string>(7, "---");
};

// What the main window does for the flow.
class FlowHost {
 public:
  virtual ~FlowHost() = default;
  // Arms the automatic-advance timer for `ms` milliseconds; 0 disarms it.
  virtual void SetAutoNext(int ms) = 0;
  // Draws View() (after a page change, or any change of its fields).
  virtual void ShowView() = 0;
  // After a page is shown: repaint, process pending events, bring the
  // window to the front.
  virtual void PageShown() = 0;
  // Translates every text of the window again from its English source.
  virtual void Retranslate() = 0;
  virtual void CloseWindow() = 0;
  // Processes pending events (the VCI test's wait loop).
  virtual void ProcessEvents() = 0;
  // Shows the message dialog without waiting: the translation of
  // "Connecting" and "...", one CANCEL button that hides itself on click.
  virtual std::shared_ptr<const MessageDialogModel> ShowConnectingDialog() = 0;
  // Shows why the VCI cannot be reached yet as the dialog's second line.
  virtual void ShowConnectingDetail(const std::string& detail) = 0;
  virtual void CloseConnectingDialog() = 0;
  // Tells "Connection error", with `detail` (why, when known) as its second
  // line, and one OK button; waits for it.
  virtual void TellConnectionError(const std::string& detail) = 0;
  // Tells `text` (already translated), with `detail` as its second line
  // when not empty, and one OK button; waits for it.
  virtual void Tell(const std::string& text, const std::string& detail) = 0;
};

class PageFlow {
 public:
  static constexpr int kWelcomeAdvanceMs = 4000;

  PageFlow(TDllConfig& settings, KxLanguage& language, ConnectionChoice& connection, FlowHost& host);

  // Start-up: the stored language applied and the first page chosen as
  // soon as the message loop runs (the host's timer calls AutoNext).
  void Start();

  void GoNext(int page, bool real_request);
  void GoBack();
  void ShowPage(int page);

  // Events of the window forwarded here.
  void NextClick();
  void BackClick();
  void AutoNext();
  void WelcomeClick();
  void LanguageClick(int index);
  // The connection page's events: the frame's step, then the window's.
  void UsbRadioClick();
  void BluetoothRadioClick();
  void ComEditChanged(const std::string& text);
  void MacEditChanged(const std::string& text);
  void LogSwitchClick();
  // DRIVERS (only while USB is chosen): runs the access installer set by
  // SetDriverInstaller and waits for it, events flowing, with the window
  // disabled (no input, no closing) meanwhile; says so when it is missing,
  // and when it fails says why and how to run it by hand.
  void DriversClick();
  void SetDriverInstaller(std::string path) { installer_ = std::move(path); }

  // The VCI test of the last page; the clock and time limits are injected.
  void SetVciTestClock(TestClock& clock, VciTestTiming timing, int poll_ms);
  // How a failed open is explained, given the settings and the library's
  // reason (DiagnoseConnection for this process's user by default); called
  // on the test's worker thread.
  using Diagnose = std::function<ConnectionDiagnosis(const TDllConfig&, const std::string& library_reason)>;
  void SetConnectionDiagnosis(Diagnose diagnose) { diagnose_ = std::move(diagnose); }
  void RunVciTest();

  const WindowView& View() const { return view_; }
  int CurrentPage() const { return view_.page; }
  const std::vector<int>& PageHistory() const { return history_; }
  const VciTestRecord& LastTest() const { return record_; }

 private:
  void UpdateConnectionNext();

  TDllConfig& settings_;
  KxLanguage& language_;
  ConnectionChoice& connection_;
  FlowHost& host_;
  WindowView view_;
  std::vector<int> history_;
  VciTestRecord record_{};
  TestClock* clock_;
  VciTestTiming timing_;
  int poll_ms_ = 100;
  Diagnose diagnose_;
  std::string installer_;
};

}  // namespace korvane
