// The clock, the tick timers of a LinkTransport and the two waits, all run on
// a manual clock so no test sleeps through protocol time.
#include "driver/transport/timing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "driver/transport/serial_port.h"
#include "tests/support/test_clocks.h"

namespace tarvik {
namespace {

using testing::ClockOverride;
using testing::ManualClock;

// Installs a pump hook for one test and removes it again.
class PumpHook {
 public:
  explicit PumpHook(std::function<void()> hook) { SetPumpMessagesHook(std::move(hook)); }
  // The hook is global and the tests' lambdas capture locals by reference, so one left installed
  // would reach into a finished test. Declaring the PumpHook after those locals makes it go first.
  ~PumpHook() { SetPumpMessagesHook(nullptr); }
};

TEST(ActiveClock, SwapsAndRestoresTheSystemClock) {
  Clock* system = &ActiveClock();
  ManualClock manual;
  // SetActiveClock answers the clock it replaces, and null brings the system clock back.
  EXPECT_EQ(SetActiveClock(&manual), system);
  EXPECT_EQ(&ActiveClock(), &manual);
  EXPECT_EQ(SetActiveClock(nullptr), &manual);
  EXPECT_EQ(&ActiveClock(), system);
}

TEST(ElapsedMs, SpansAWrapOfTheTick) {
  // Unsigned subtraction carries across the wrap: 16 ticks up to it and 16 after it make 0x20.
  EXPECT_EQ(ElapsedMs(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(ElapsedMs(100, 100), 0u);
}

struct TimerCase {
  // Becomes part of the GoogleTest name, so it may hold only letters, digits and underscores.
  std::string name;
  uint32_t start_tick;
  uint32_t advance_ms;
  uint32_t expected_left;
};

class TimeLeftTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimeLeftTest, CountsDownFromTheDuration) {
  const TimerCase& c = GetParam();
  ManualClock clock(c.start_tick);
  ClockOverride use(clock);
  SerialTransport transport(1);  // the timers need no open port
  // The answer is the slot number, so 0 here means slot 0 and not a failure.
  EXPECT_EQ(transport.StartTimer(0, 7000), 0u);
  clock.Advance(c.advance_ms);
  EXPECT_EQ(transport.TimeLeft(0), c.expected_left);
}

// Time left is 7000 less the time passed, never below 0. WrapMidway starts 4096 ticks before the
// wrap and ends at tick 904, still 5000 ms later, which leaves 2000. LongAfter passes more than
// 2^31 ms, which a signed difference would take for negative.
INSTANTIATE_TEST_SUITE_P(
    Slot0, TimeLeftTest,
    ::testing::Values(TimerCase{"AtOnce", 1000, 0, 7000}, TimerCase{"After1", 1000, 1, 6999},
                      TimerCase{"After6999", 1000, 6999, 1}, TimerCase{"After7000", 1000, 7000, 0},
                      TimerCase{"After7001", 1000, 7001, 0}, TimerCase{"LongAfter", 1000, 0x90000000u, 0},
                      TimerCase{"WrapAtOnce", 0xFFFFF000u, 0, 7000},
                      TimerCase{"WrapMidway", 0xFFFFF000u, 5000, 2000},
                      TimerCase{"WrapAfter6999", 0xFFFFF000u, 6999, 1},
                      TimerCase{"WrapAfter7000", 0xFFFFF000u, 7000, 0}),
    [](const auto& row) { return row.param.name; });

TEST(TimeLeft, SlotsRunIndependently) {
  ManualClock clock(50);
  ClockOverride use(clock);
  SerialTransport transport(1);
  transport.StartTimer(1, 100);
  clock.Advance(20);
  transport.StartTimer(2, 300);
  clock.Advance(30);
  // Slot 1 started at tick 50 and slot 2 at 70. At tick 100 they have used 50 of 100 and 30 of
  // 300.
  EXPECT_EQ(transport.TimeLeft(1), 50u);
  EXPECT_EQ(transport.TimeLeft(2), 270u);
}

TEST(TimeLeft, SlotAboveTwoIsIgnoredAndReadsZero) {
  ManualClock clock;
  ClockOverride use(clock);
  SerialTransport transport(1);
  // Running beforehand, so its untouched 500 shows that the call for slot 3 changed no other
  // timer.
  transport.StartTimer(0, 500);
  EXPECT_EQ(transport.StartTimer(3, 9000), 3u);
  EXPECT_EQ(transport.TimeLeft(3), 0u);
  EXPECT_EQ(transport.TimeLeft(0), 500u);
}

TEST(TimeLeft, PumpsMessagesForEverySlotUnlessAskedNotTo) {
  ManualClock clock;
  ClockOverride use(clock);
  int pumps = 0;
  PumpHook hook([&] { ++pumps; });
  SerialTransport transport(1);
  transport.StartTimer(0, 100);
  EXPECT_EQ(pumps, 0);
  transport.TimeLeft(0);
  EXPECT_EQ(pumps, 1);
  // The pump runs even for a slot that has no timer.
  transport.TimeLeft(3);
  EXPECT_EQ(pumps, 2);
  EXPECT_EQ(transport.TimeLeftWithoutPumping(0), 100u);
  EXPECT_EQ(pumps, 2);
}

struct WaitCase {
  std::string name;
  void (*wait)(uint32_t);
  uint32_t ms;
  // Length of one sleep, which also bounds how far the wait may overshoot.
  uint32_t step_ms;
};

std::vector<WaitCase> WaitCases() {
  std::vector<WaitCase> cases;
  // A wait ends only once more than `ms` has passed, so even 0 sleeps one step. In steps of 2 a
  // wait of 7 ends at 8, and one of 500 at 502.
  for (uint32_t ms : {0u, 1u, 7u, 500u}) {
    cases.push_back({"Wait" + std::to_string(ms), &Wait, ms, 2});
    cases.push_back({"WaitFine" + std::to_string(ms), &WaitFine, ms, 1});
  }
  return cases;
}

class WaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTest, SleepsInStepsUntilMoreThanTheTimePassedAndPumpsAfterEach) {
  const WaitCase& c = GetParam();
  ManualClock clock(0xFFFFFF00u);  // the wait crosses a wrap of the tick
  ClockOverride use(clock);
  unsigned pumps = 0;
  PumpHook hook([&] { ++pumps; });

  c.wait(c.ms);

  // The start tick is 256 short of the wrap, so only the 500 ms cases cross it.
  const uint32_t waited = ElapsedMs(0xFFFFFF00u, clock.NowMs());
  EXPECT_GT(waited, c.ms);
  EXPECT_LE(waited, c.ms + c.step_ms);
  // Holds only if every sleep is exactly one step: 502 ms in steps of 2 is 251 sleeps, and as many
  // pumps.
  EXPECT_EQ(clock.Sleeps(), waited / c.step_ms);
  EXPECT_EQ(pumps, clock.Sleeps());
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitTest, ::testing::ValuesIn(WaitCases()),
                         [](const auto& row) { return row.param.name; });

// Another thread's message arrives in the queue once the clock reaches a tick.
class PostingClock : public ManualClock {
 public:
  PostingClock(uint32_t post_at, std::vector<std::string>& queue) : post_at_(post_at), queue_(queue) {}
  void SleepMs(uint32_t ms) override {
    // The clock moves first, so the message counts as posted during this sleep and the pump that
    // follows can find it.
    ManualClock::SleepMs(ms);
    // The tick stays past `post_at_` for the rest of the wait, so the flag keeps the message from
    // being posted again.
    if (!posted_ && NowMs() >= post_at_) {
      queue_.push_back("WM_PAINT");
      posted_ = true;
    }
  }

 private:
  uint32_t post_at_;
  std::vector<std::string>& queue_;
  bool posted_ = false;
};


TEST(Waits, DispatchAMessagePostedDuringTheWait) {
  for (const auto& [name, wait, step_ms] :
       {std::tuple{"Wait", &Wait, 2u}, std::tuple{"WaitFine", &WaitFine, 1u}}) {
    SCOPED_TRACE(name);
    std::vector<std::string> queue;
    PostingClock clock(250, queue);
    ClockOverride use(clock);
    std::vector<std::string> dispatched;
    uint32_t dispatched_at = 0;
    PumpHook hook([&] {
      for (const auto& message : queue) {
        dispatched.push_back(message);
        dispatched_at = clock.NowMs();
      }
      // Emptied after each pump, or later pumps would dispatch the same message again.
      queue.clear();
    });

    wait(500);

    EXPECT_EQ(dispatched, std::vector<std::string>{"WM_PAINT"});
    // A wait that pumped only at its end would dispatch after tick 500; pumping after every sleep
    // keeps the delay within one step.
    EXPECT_LE(dispatched_at, 250 + step_ms);
    EXPECT_GT(clock.NowMs(), 500u);
  }
}

}  // namespace
}  // namespace tarvik
