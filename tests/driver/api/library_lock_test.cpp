// LibraryLock under contention, and the trace printer it reports to.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "driver/api/tarvik_32.h"
#include "driver/api/trace_printer.h"
#include "driver/rpc/device_state.h"
#include "tests/support/recording_carriage.h"

namespace tarvik::testing {
namespace {

// Holds the first request inside the carriage until released, so the first
// caller keeps LibraryLock for as long as the test wants.
class BlockingCarriage : public RecordingCarriage {
 public:
  // The first call marks itself entered, wakes WaitUntilEntered and sleeps until Release. Waiting
  // on the condition gives up mutex_, so the test thread can take it meanwhile. Later calls find
  // entered_ already set and pass straight through.
  uint8_t RpcSendPayload(uint16_t length, const uint8_t* payload) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!entered_) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return RecordingCarriage::RpcSendPayload(length, payload);
  }
  void WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes this return at once if the request has already arrived, and ignores
    // spurious wake-ups.
    changed_.wait(lock, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class LibraryLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheDeviceState().Clear();
    // The device is marked open by hand, so the calls reach the carriage without a real open.
    TheDeviceState().Opened = true;
    previous_ = SetActiveCarriage(&carriage);
    TakePendingTrace();
  }
  void TearDown() override {
    // The fixture owns the carriage, so the global pointer must be put back before it is
    // destroyed.
    SetActiveCarriage(previous_);
    TheDeviceState().Clear();
  }
  BlockingCarriage carriage;

 private:
  RpcCarriage* previous_ = nullptr;
};

TEST_F(LibraryLockTest, SecondCallerReportsContentionAndRunsAfterTheFirst) {
  carriage.answers = {PayloadBuilder().U32(STATUS_NOERROR).U32(0), PayloadBuilder().U32(STATUS_NOERROR).U32(0)};
  // -1 marks a call that has not returned yet, which STATUS_NOERROR could not show.
  PT_LONG first_status = -1;
  PT_LONG second_status = -1;
  std::thread first([&] {
    PT_ULONG count = 0;
    first_status = PassThruReadMsgs(1, nullptr, &count, 100);
  });
  // Starting the second thread only after this point guarantees that the first caller already
  // holds the lock, which also fixes the order of the requests.
  carriage.WaitUntilEntered();
  std::thread second([&] {
    PT_ULONG count = 0;
    second_status = PassThruReadMsgs(2, nullptr, &count, 100);
  });

  // The second caller announces the contention before it waits; tracing is
  // off, and the text still reaches the printer.
  std::wstring trace;
  // Each read empties the ring, so the pieces are added up. The deadline turns a missing message
  // into a failed check instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (trace.find(L"Multi-threading error") == std::wstring::npos && std::chrono::steady_clock::now() < deadline) {
    trace += TakePendingTrace();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(trace, L"Multi-threading error");
  EXPECT_EQ(second_status, -1) << "the second caller waits while the first holds the lock";

  // This must come before the joins, because the first thread sleeps until it is released and the
  // second waits for the first.
  carriage.Release();
  first.join();
  second.join();
  EXPECT_EQ(first_status, STATUS_NOERROR);
  EXPECT_EQ(second_status, STATUS_NOERROR);
  ASSERT_EQ(carriage.requests.size(), 2u);
  // The second field is the channel passed by each caller, so 1 then 2 proves the order.
  EXPECT_EQ(carriage.requests[0], PayloadBuilder().U8(5).U32(1).U32(0).U32(100).Build());
  EXPECT_EQ(carriage.requests[1], PayloadBuilder().U8(5).U32(2).U32(0).U32(100).Build());
}

TEST(TracePrinter, FormatsWideTextsAndKeepsTheNewest) {
  TakePendingTrace();
  TracePrint(L"%.3fs ++ PTOpen(%s, 0x%08X)\n", 1.1, L"*NULL*", 0u);
  EXPECT_EQ(TakePendingTrace(), L"1.100s ++ PTOpen(*NULL*, 0x00000000)\n");

  TracePrint(L"%ls", std::wstring(150, L'x').c_str());
  EXPECT_EQ(TakePendingTrace(), std::wstring(kTraceTextMax, L'x')) << "a text is cut to 99 characters";

  // Fill the ring past its size: only the newest characters remain.
  const size_t texts = kTraceRingSize / 10 + 3;
  for (size_t i = 0; i < texts; ++i) TracePrint(L"%09zu|", i);
  const std::wstring kept = TakePendingTrace();
  EXPECT_EQ(kept.size(), kTraceRingSize);
  EXPECT_EQ(kept.substr(kept.size() - 10), L"0000" + std::to_wstring(texts - 1) + L"|");
  EXPECT_EQ(TakePendingTrace(), L"");
}

}  // namespace
}  // namespace tarvik::testing
