// TBaseThread: paused until Start, work that ends itself runs once, a
// failing work runs again, and the stopped flag at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "wizard/core/base_thread.h"

namespace korvane {
namespace {

// Runs TBaseThread with small work functions that count their calls in atomics, since the worker's
// thread writes what the test reads. Work is set first, and it runs only after both Resume and
// Start; it then repeats until Terminate or destruction. WaitStopped polls the stopped flag for at
// most 5 s, so a worker that never ends fails its test instead of hanging it.
bool WaitStopped(const TBaseThread& worker) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!worker.IsStopped()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(TBaseThread, WorkThatTerminatesItselfRunsOnce) {
  std::atomic<int> runs{0};
  std::atomic<int> argument{0};
  TBaseThread worker;
  worker.SetOnWork(
      [&](int value) {
        argument = value;
        ++runs;
        worker.ClearOnWork();
        worker.Terminate();
      },
      42);
  worker.Resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(runs.load(), 0);  // paused until started
  EXPECT_TRUE(worker.Start());
  EXPECT_FALSE(worker.Start());
  ASSERT_TRUE(WaitStopped(worker));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(argument.load(), 42);
}

TEST(TBaseThread, FailingWorkRunsAgainUntilTerminated) {
  std::atomic<int> runs{0};
  TBaseThread worker;
  worker.SetOnWork([&](int) {
    // Runs 1 and 2 throw and run 3 terminates, so a count of 3 shows that an exception does not
    // end the thread.
    if (++runs < 3) throw std::runtime_error("VCI gone");
    worker.Terminate();
  });
  worker.Resume();
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitStopped(worker));
  EXPECT_EQ(runs.load(), 3);
}

TEST(TBaseThread, DestroyingARunningWorkerStopsIt) {
  // Declared outside the block because the worker writes to it until its destructor is done.
  std::atomic<int> runs{0};
  {
    TBaseThread worker;
    worker.SetOnWork([&](int) { ++runs; std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    worker.Resume();
    ASSERT_TRUE(worker.Start());
    while (runs.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int after = runs.load();
  // A surviving thread would run about once a millisecond, so 20 ms would show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs.load(), after);
}

TEST(TBaseThread, NeverResumedWorkerIsDestroyedCleanly) {
  TBaseThread worker;
  EXPECT_FALSE(worker.IsStopped());
  // Start succeeds without Resume; the destructor must then end a worker that is still paused.
  EXPECT_TRUE(worker.Start());
}

}  // namespace
}  // namespace korvane
