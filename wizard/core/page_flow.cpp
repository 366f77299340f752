// GoNext, GoBack and ShowPage with their skip rules, and the events of the
// window and of the connection page.
#include "wizard/core/page_flow.h"

#include "i18n/translator.h"
#include "wizard/core/serial_access.h"
#include "wizard/core/utilities.h"

namespace korvane {

// Moves the user through the pages by changing view_ and asking the host to draw it. GoNext picks
// a target, pushes it on history_ and calls ShowPage, which sets the page's fields; GoBack pops
// the history and shows the page below. Start shows no page itself: it arms a one-millisecond
// timer, and AutoNext then calls GoNext with kNoPage. The connection page's events go to
// connection_ first, and NEXT is then judged from its working copy.
PageFlow::PageFlow(TDllConfig& settings, KxLanguage& language, ConnectionChoice& connection, FlowHost& host)
    : settings_(settings),
      language_(language),
      connection_(connection),
      host_(host),
      clock_(&SystemTestClock()),
      diagnose_([](const TDllConfig& chosen, const std::string& library_reason) {
        return DiagnoseConnection(chosen, Credentials::OfThisProcess(), library_reason);
      }) {}

void PageFlow::Start() {
  language_.Apply(settings_.Language);
  host_.Retranslate();
  host_.SetAutoNext(1);
}

void PageFlow::GoNext(int page, bool real_request) {
  // Disarmed first, so that a click on the welcome page leaves no timer behind to advance a second
  // time.
  host_.SetAutoNext(0);
  if (real_request && page == kLanguage) {
    const std::string code = language_.CodeAt(view_.language_selection);
    // A selection without a language code keeps the user on this page, with nothing saved.
    if (code.empty()) return;
    settings_.Language = code;
    settings_.Save();
    language_.Apply(code);
    host_.Retranslate();
  }
  if (real_request && page == kInformation) {
    settings_.FirstStart = false;
    settings_.Save();
    host_.CloseWindow();
    return;
  }
  // From the connection page on, the target stays kInformation, so the page number cannot run past
  // the last page.
  const int target = page >= kConnection ? kInformation : page + 1;
  // A skipped page is passed with real_request false, so it is not pushed on the history and none
  // of its own steps run. With FirstStart false and a language stored, the start goes 0, 1, 2, 3
  // and shows 4; the history is then just {4} and BACK is disabled.
  if (target == kWelcome && !settings_.FirstStart) return GoNext(kWelcome, false);
  if (target == kLanguage && !settings_.Language.empty()) return GoNext(kLanguage, false);
  if (target == kTurnOn && !settings_.FirstStart) return GoNext(kTurnOn, false);
  history_.push_back(target);
  ShowPage(target);
  // The information page must be on the history before the test runs: a failed or cancelled test
  // ends in GoBack, which pops it and returns to the connection page.
  if (real_request && page == kConnection) RunVciTest();
}

void PageFlow::GoBack() {
  host_.SetAutoNext(0);
  if (history_.size() < 2) return;
  history_.pop_back();
  // Shown directly, not through GoNext, so the skip rules do not apply to a page the user has
  // already seen.
  ShowPage(history_.back());
}

void PageFlow::ShowPage(int page) {
  const bool banded = page != kWelcome;
  view_.title_shown = banded;
  view_.buttons_shown = banded;
  if (banded) {
    view_.phase = page == kInformation ? 2 : 1;
    view_.next_caption = page == kInformation ? "END" : "NEXT";
  }
  switch (page) {
    case kLanguage:
      // Without a stored language that the list knows, the index is negative and NEXT waits for a
      // click in the list.
      view_.language_selection = language_.IndexOf(settings_.Language);
      view_.next_enabled = view_.language_selection >= 0;
      break;
    case kTurnOn:
      view_.next_enabled = true;
      break;
    case kConnection:
      connection_.ShowSettings(settings_);
      view_.next_enabled = connection_.WorkingCopy().IsValid();
      break;
    case kInformation:
      // END stays disabled until RunVciTest succeeds and enables it; until then the seven rows
      // hold "-".
      view_.next_enabled = false;
      view_.row_values.assign(7, "-");
      break;
    default:
      break;
  }
  view_.page = page;
  view_.back_enabled = history_.size() >= 2;
  host_.ShowView();
  if (page == kWelcome) host_.SetAutoNext(kWelcomeAdvanceMs);
  host_.PageShown();
}

void PageFlow::NextClick() {
  if (view_.next_enabled) GoNext(view_.page, true);
}

void PageFlow::BackClick() {
  if (view_.back_enabled) GoBack();
}

void PageFlow::AutoNext() { GoNext(view_.page, true); }

void PageFlow::WelcomeClick() {
  if (view_.page == kWelcome) GoNext(kWelcome, true);
}

void PageFlow::LanguageClick(int index) {
  // A row without a language code clears the selection to -1, which also disables NEXT.
  view_.language_selection = language_.CodeAt(index).empty() ? -1 : index;
  view_.next_enabled = view_.language_selection >= 0;
  host_.ShowView();
}

void PageFlow::UpdateConnectionNext() {
  view_.next_enabled = connection_.WorkingCopy().IsValid();
  host_.ShowView();
}

void PageFlow::UsbRadioClick() {
  if (!connection_.EventsEnabled()) return;
  connection_.UsbRadioClick();
  UpdateConnectionNext();
}

void PageFlow::BluetoothRadioClick() {
  if (!connection_.EventsEnabled()) return;
  connection_.BluetoothRadioClick();
  UpdateConnectionNext();
}

void PageFlow::ComEditChanged(const std::string& text) {
  if (!connection_.EventsEnabled()) return;
  connection_.ComEditChanged(text);
  UpdateConnectionNext();
}

void PageFlow::MacEditChanged(const std::string& text) {
  if (!connection_.EventsEnabled()) return;
  connection_.MacEditChanged(text);
  UpdateConnectionNext();
}

void PageFlow::LogSwitchClick() {
  if (!connection_.EventsEnabled()) return;
  connection_.LogSwitchClick();
  // Just the log switch is copied from the working copy, so a port or address still being typed is
  // not saved with it.
  settings_.LogEnabled = connection_.WorkingCopy().LogEnabled;
  settings_.Save();
  host_.ShowView();
}

void PageFlow::DriversClick() {
  // RunAndWait processes window events while it waits, so a second click could arrive here; the
  // disabled window keeps it from starting another installer.
  if (!connection_.Shown().drivers_enabled || !view_.window_enabled) return;
  if (!PackagedSerialAccessRule().empty()) {
    host_.Tell(Tr("The access rule for CP210x USB-to-serial bridges is already in place."), {});
    return;
  }
  view_.window_enabled = false;
  host_.ShowView();
  const ProgramRun run = RunAndWait({installer_}, [this] { host_.ProcessEvents(); });
  view_.window_enabled = true;
  host_.ShowView();
  if (!run.started) {
    host_.Tell(WithValues(Tr("The driver installer is missing: %1"), {installer_}), {});
  } else if (!run.Succeeded()) {
    // A desktop start shows no terminal: the installer's reason is all the
    // user learns, with the command that does the same by hand.
    host_.Tell(Tr("The access rule for the VCI's USB port could not be installed."),
               WithValues(Tr("%1\nTo install it by hand, run in a terminal:\nsudo %2"),
                          {AccessInstallerReason(run), ShellWord(installer_)}));
  }
}

}  // namespace korvane
