// RxRing: order, wrap-around, the newest bytes winning on overflow, and
// waiting for bytes.

#include "driver/transport/rx_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarvik {
namespace {

std::vector<uint8_t> Pattern(size_t n, size_t from = 0) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((from + i) * 7 % 251);
  return bytes;
}

std::vector<uint8_t> TakeAll(RxRing& ring, size_t room = 4096) {
  std::vector<uint8_t> got(room);
  got.resize(ring.Take(got.data(), got.size()));
  return got;
}

TEST(RxRing, KeepsTheNewestBytesOfWhatWasNotRead) {
  struct Case {
    const char* name;
    std::vector<size_t> blocks;  // appended in turn, nothing read between
    size_t kept;                 // the newest bytes of the whole stream
  } cases[] = {
      {"3000 bytes in six receives of 500", {500, 500, 500, 500, 500, 500}, 2048},
      {"exactly full", {2048}, 2048},
      {"one past full", {2048, 1}, 2048},
      {"one block larger than the ring", {5000}, 2048},
      {"under the capacity", {100, 200}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RxRing ring;
    size_t total = 0;
    for (const size_t n : c.blocks) {
      const auto block = Pattern(n, total);
      ring.Append(block.data(), block.size());
      total += n;
    }
    EXPECT_EQ(ring.Unread(), c.kept);
    EXPECT_EQ(TakeAll(ring), Pattern(c.kept, total - c.kept));
    EXPECT_EQ(ring.Unread(), 0u);
  }
}

TEST(RxRing, TakesAtMostWhatIsThereAcrossTheWrap) {
  RxRing ring;
  const auto first = Pattern(2000);
  ring.Append(first.data(), first.size());
  EXPECT_EQ(TakeAll(ring).size(), 2000u);
  const auto five = Pattern(5, 2000);
  ring.Append(five.data(), five.size());
  std::vector<uint8_t> room(1031, 0xEE);
  EXPECT_EQ(ring.Take(room.data(), room.size()), 5u) << "a read of 1031 bytes with 5 waiting";
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + 5), five);
  EXPECT_EQ(room[5], 0xEE);
  EXPECT_EQ(ring.Unread(), 0u);
  EXPECT_EQ(ring.Take(room.data(), room.size()), 0u);
  // The next 100 bytes run across the end of the storage.
  const auto across = Pattern(100, 2005);
  ring.Append(across.data(), across.size());
  EXPECT_EQ(TakeAll(ring, 60), Pattern(60, 2005));
  EXPECT_EQ(TakeAll(ring), Pattern(40, 2065));
}

TEST(RxRing, WaitEndsWhenBytesArriveOrOnWake) {
  RxRing ring;
  EXPECT_FALSE(ring.WaitForBytes(1)) << "nothing arrives: the wait times out";
  std::thread appender([&] {
    const uint8_t byte = 0x42;
    ring.Append(&byte, 1);
  });
  EXPECT_TRUE(ring.WaitForBytes(60000));
  appender.join();
  EXPECT_EQ(TakeAll(ring), std::vector<uint8_t>{0x42});
  // Wake ends a wait in progress; it is repeated until the waiter is back,
  // since a wake before the wait began is not kept.
  std::atomic<bool> returned{false};
  std::thread waker([&] {
    while (!returned.load()) {
      ring.Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_FALSE(ring.WaitForBytes(60000)) << "woken with nothing to read";
  returned = true;
  waker.join();
}

}  // namespace
}  // namespace tarvik
