// A host for PageFlow that records what the window would do, and a fixture
// with private registry folders, the real catalogues and a flow on top.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/private_settings.h"
#include "tests/wizard/wizard_test_paths.h"
#include "wizard/core/page_flow.h"

namespace korvane::testing {

class RecordingHost : public FlowHost {
 public:
  void SetAutoNext(int ms) override { auto_next_ms = ms; }
  void ShowView() override { ++views; }
  void PageShown() override {
    if (flow && (pages_shown.empty() || pages_shown.back() != flow->CurrentPage())) {
      pages_shown.push_back(flow->CurrentPage());
    }
  }
  void Retranslate() override { ++retranslations; }
  void CloseWindow() override { closed = true; }
  void ProcessEvents() override {
    ++events_processed;
    if (on_events) on_events();
  }
  std::shared_ptr<const MessageDialogModel> ShowConnectingDialog() override {
    dialog = std::make_shared<MessageDialogModel>("Connecting...", 1, MessageDialogModel::kHideOnClick, "", "CANCEL");
    ++dialogs_shown;
    if (cancel_at_once) dialog->Click(true);
    return dialog;
  }
  void ShowConnectingDetail(const std::string& detail) override { details_shown.push_back(detail); }
  void CloseConnectingDialog() override { dialog.reset(); }
  void Tell(const std::string& text, const std::string& detail) override {
    told.push_back(text);
    told_details.push_back(detail);
  }
  void TellConnectionError(const std::string& detail) override {
    ++errors_told;
    error_detail = detail;
  }

  int auto_next_ms = 0;
  int views = 0;
  int retranslations = 0;
  bool closed = false;
  int events_processed = 0;
  bool cancel_at_once = false;  // CANCEL clicked before the first open returns
  int dialogs_shown = 0;
  int errors_told = 0;
  std::string error_detail;
  std::vector<std::string> details_shown;
  std::vector<std::string> told;
  std::vector<std::string> told_details;
  std::function<void()> on_events;  // runs at each ProcessEvents
  std::shared_ptr<MessageDialogModel> dialog;
  const PageFlow* flow = nullptr;
  std::vector<int> pages_shown;
};

class ManualClock final : public TestClock {
 public:
  uint32_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  uint32_t now_ = 0;
};

// Private registry folders, the real catalogues, and a wizard's flow on top.
class FlowWorld {
 public:
  FlowWorld() : translator_(CatalogueFolder()), language_(translator_) {}

  // A settings key holding `values` (registry-editor lines) before start.
  void Store(const std::vector<std::string>& values) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Korvane]\n";
    for (const auto& value : values) text += value + "\n";
    std::filesystem::create_directories(private_.UserFolder());
    std::ofstream(private_.SettingsFile()) << text;
  }

  // Start-up as the main window does it: Load, Save, language, first page.
  PageFlow& Start() {
    settings_.Load();
    settings_.Save();
    flow_ = std::make_unique<PageFlow>(settings_, language_, connection_, host_);
    host_.flow = flow_.get();
    flow_->SetVciTestClock(clock_, VciTestTiming{}, 1);
    flow_->Start();
    flow_->AutoNext();
    return *flow_;
  }

  // The settings as a fresh reader finds them in the registry.
  TDllConfig Stored() const {
    TDllConfig stored(wizard_folder_);
    stored.Load();
    return stored;
  }

  tarvik::testing::PrivateSettings private_;
  std::string wizard_folder_ = private_.Root() + "/wizard";
  TDllConfig settings_{wizard_folder_};
  Translator translator_;
  KxLanguage language_;
  ConnectionChoice connection_;
  RecordingHost host_;
  ManualClock clock_;
  std::unique_ptr<PageFlow> flow_;
};

class FlowTest : public ::testing::Test, public FlowWorld {};

}  // namespace korvane::testing
