// Eight threads calling the exports at once against the simulated VCI, one
// of them closing and reopening the device meanwhile: every call answers a
// J2534 status, and the ThreadSanitizer build of this program reports
// nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/in_process_library.h"
#include "tests/support/simulated_vci.h"

namespace tarvik::testing {
namespace {

// The closing worker pauses 300 ms in each round, so at most nine rounds of close and open can
// begin within this time.
constexpr auto kRunTime = std::chrono::milliseconds(2500);
constexpr PT_LONG kFlashInfoNotOpen = 1167;

// The range test takes in the codes from STATUS_NOERROR up to ERR_INVALID_DEVICE_ID; 1167 lies far
// above it and has to be let through by name.
bool IsJ2534Status(PT_LONG status) {
  return (status >= STATUS_NOERROR && status <= ERR_INVALID_DEVICE_ID) || status == kFlashInfoNotOpen;
}

// While the threads run, just the one thread that owns a worker touches it, so its counters need
// no atomics; the test reads them after the join.
struct Worker {
  std::string name;
  std::function<PT_LONG()> call;
  unsigned calls = 0;
  unsigned answered_open = 0;  // answers other than "device not open"
  std::vector<PT_LONG> strange{};  // answers that are no J2534 status
};

TEST(ThreadsE2e, EightThreadsCallingAtOnceAllGetJ2534Statuses) {
  InProcessLibrary library;
  SimulatedVci vci(library.ComDir(), 1);
  vci.Start();
  PT_ULONG device = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR);
  PT_ULONG channel = 0;
  // No worker connects again or writes to this variable, so the threads can share it by reference
  // without a lock.
  ASSERT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), STATUS_NOERROR);

  PASSTHRU_MSG frame;
  std::memset(&frame, 0, sizeof frame);
  frame.ProtocolID = CAN;
  // Twelve bytes are the 4-byte CAN ID, high byte first (0x000007DF), and 8 data bytes.
  frame.DataSize = 12;
  const uint8_t bytes[12] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(frame.Data, bytes, sizeof bytes);

  std::vector<Worker> workers = {
      {"ReadMsgs", [&] {
         PASSTHRU_MSG msg;
         PT_ULONG count = 1;
         return PassThruReadMsgs(channel, &msg, &count, 0);
       }},
      {"WriteMsgs", [&] {
         // The call gets its own copy and count, which keeps the shared frame unchanged from round
         // to round.
         PASSTHRU_MSG msg = frame;
         PT_ULONG count = 1;
         return PassThruWriteMsgs(channel, &msg, &count, 100);
       }},
      {"READ_VBATT", [&] {
         PT_ULONG millivolts = 0;
         return PassThruIoctl(1, READ_VBATT, nullptr, &millivolts);
       }},
      {"ReadVersion", [&] {
         char firmware[80], dll[80], api[80];
         return PassThruReadVersion(1, firmware, dll, api);
       }},
      {"NSTDFlashInfo", [&] {
         char serial[32], software[32], date[32], board[32], mac[32], version[32];
         return PassThruNSTDFlashInfo(serial, software, date, board, mac, version);
       }},
      {"NSTDWriteToLog", [&] {
         // One status stands for both calls: a failing narrow call is reported at once, and the
         // wide one runs after a success.
         const PT_LONG narrow = PassThruNSTDWriteToLogA("note");
         return narrow != STATUS_NOERROR ? narrow : PassThruNSTDWriteToLogW(L"note");
       }},
      {"GetLastError", [&] {
         char text[80];
         return PassThruGetLastError(text);
       }},
      {"Close and open", [&] {
         // A failed close skips the open and becomes the answer of the round.
         const PT_LONG closed = PassThruClose(1);
         PT_ULONG id = 0;
         const PT_LONG status = closed != STATUS_NOERROR ? closed : PassThruOpen(nullptr, &id);
         // An open holds the library lock for a few hundred milliseconds;
         // the pause lets the other threads have the open device too.
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return status;
       }},
  };
  ASSERT_EQ(workers.size(), 8u);

  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (Worker& worker : workers) {
    // The capture refers to the vector's element, so the vector must not grow or move until the
    // threads are joined.
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      while (!stop.load()) {
        const PT_LONG status = worker.call();
        ++worker.calls;
        // A refusal between close and reopen raises calls alone; STATUS_NOERROR or a time-out
        // raises both counters.
        if (status != ERR_DEVICE_NOT_CONNECTED && status != kFlashInfoNotOpen) ++worker.answered_open;
        if (!IsJ2534Status(status)) worker.strange.push_back(status);
      }
    });
  }
  go = true;
  std::this_thread::sleep_for(kRunTime);
  stop = true;
  for (std::thread& thread : threads) thread.join();

  for (const Worker& worker : workers) {
    RecordProperty(worker.name + " calls", static_cast<int>(worker.calls));
    SCOPED_TRACE(worker.name);
    EXPECT_GT(worker.calls, 0u);
    EXPECT_GT(worker.answered_open, 0u) << "the call also ran while the device was open";
    // The message is evaluated on failure alone, so front() is not reached with an empty vector.
    EXPECT_TRUE(worker.strange.empty()) << worker.strange.front();
  }
}

}  // namespace
}  // namespace tarvik::testing
