// The link state itself: the process's one link, its defaults, and handing
// the transport over and back.

#include <gtest/gtest.h>

#include <memory>

#include "tests/driver/link/link_test_support.h"

namespace tarvik::testing {
namespace {

TEST(LinkState, OneLinkPerProcessWithItsDefaults) {
  Link& link = Link::Instance();
  EXPECT_EQ(&link, &Link::Instance());
  EXPECT_EQ(link.AnswerCapacity(), 2048u);
  EXPECT_EQ(link.AnswerTimeoutMs(), 7000u);
  EXPECT_FALSE(link.LinkBusy());
  EXPECT_EQ(link.Transport(), nullptr);
}

TEST(LinkState, TransportIsHandedBackUnclosed) {
  ManualClock clock;
  Link link;
  auto transport = std::make_unique<ScriptedTransport>(clock);
  ScriptedTransport* const raw = transport.get();
  link.AttachTransport(std::move(transport));
  EXPECT_EQ(link.Transport(), raw);
  const std::unique_ptr<LinkTransport> back = link.DetachTransport();
  EXPECT_EQ(back.get(), raw);
  EXPECT_TRUE(back->IsOpen());
  EXPECT_EQ(link.Transport(), nullptr);
}

}  // namespace
}  // namespace tarvik::testing
