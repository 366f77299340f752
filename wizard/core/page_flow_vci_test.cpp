// The VCI test as the main thread runs it: save the choice, disable the
// window, show "Connecting...", let the worker call the library while the
// event loop keeps running, then fill the rows or report and go back.
#include <chrono>
#include <mutex>
#include <thread>

#include "wizard/core/base_thread.h"
#include "wizard/core/page_flow.h"

namespace korvane {

void PageFlow::SetVciTestClock(TestClock& clock, VciTestTiming timing, int poll_ms) {
  clock_ = &clock;
  timing_ = timing;
  poll_ms_ = poll_ms;
}

void PageFlow::RunVciTest() {
  connection_.StoreSettings(settings_);
  settings_.Save();
  view_.window_enabled = false;
  host_.ShowView();
  const std::shared_ptr<const MessageDialogModel> dialog = host_.ShowConnectingDialog();
  const auto cancel_requested = [dialog] {
    return dialog && dialog->Result() == MessageDialogModel::kRightResult;
  };
  // Why the opens fail, found by the worker after each failed open and
  // shown by the main thread under "Connecting...".
  struct {
    std::mutex lock;
    ConnectionDiagnosis latest;
    bool fresh = false;
  } reason;
  const TDllConfig chosen = settings_;
  const auto note_reason = [&](const std::string& library_reason) {
    ConnectionDiagnosis diagnosis = diagnose_ ? diagnose_(chosen, library_reason) : ConnectionDiagnosis{};
    const std::lock_guard<std::mutex> hold(reason.lock);
    reason.fresh = reason.fresh || !(diagnosis == reason.latest);
    reason.latest = std::move(diagnosis);
  };
  std::string detail;
  const auto show_reason = [&] {
    const std::lock_guard<std::mutex> hold(reason.lock);
    if (!reason.fresh) return;
    reason.fresh = false;
    detail = DiagnosisText(reason.latest);
    host_.ShowConnectingDetail(detail);
  };

  {
    TBaseThread worker;
    worker.SetOnWork([&](int) {
      VciTestWork(record_, *clock_, timing_, cancel_requested, note_reason);
      worker.ClearOnWork();
      worker.Terminate();
    });
    worker.Resume();
    worker.Start();
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms_));
      host_.ProcessEvents();
      show_reason();
    } while (!worker.IsStopped());
  }
  show_reason();

  if (record_.Success) {
    view_.row_values = InfoRowValues(record_);
    const std::string address(record_.BtAddress);
    if (address.size() == 17) {
      settings_.Mac = address;
      connection_.ShowSettings(settings_);
      settings_.Save();
    }
  }
  host_.CloseConnectingDialog();
  view_.window_enabled = true;
  host_.ShowView();
  host_.PageShown();
  if (record_.Success) {
    view_.next_enabled = true;
    host_.ShowView();
    return;
  }
  // A reason found for the failed opens does not explain a later step.
  if (!record_.Cancelled) host_.TellConnectionError(record_.Opened ? std::string() : detail);
  GoBack();
}

}  // namespace korvane
