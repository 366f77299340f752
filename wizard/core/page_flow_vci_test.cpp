// The VCI test as the main thread runs it: save the choice, disable the
// window, show "Connecting...", let the worker call the library while the
// event loop keeps running, then fill the rows or report and go back.
#include <chrono>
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

  {
    TBaseThread worker;
    worker.SetOnWork([&](int) {
      VciTestWork(record_, *clock_, timing_, cancel_requested);
      worker.ClearOnWork();
      worker.Terminate();
    });
    worker.Resume();
    worker.Start();
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms_));
      host_.ProcessEvents();
    } while (!worker.IsStopped());
  }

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
  if (!record_.Cancelled) host_.TellConnectionError();
  GoBack();
}

}  // namespace korvane
