/*
 * Holds the carriage that exchanges go through, in an atomic pointer that starts at a null object
 * failing both directions.
 */
#include "driver/rpc/rpc_carriage.h"

#include <atomic>

#include "driver/link/link_status.h"

namespace tarvik {
namespace {

// No link: nothing is sent, nothing comes back.
class NoLinkCarriage final : public RpcCarriage {
 public:
  uint8_t RpcSendPayload(uint16_t, const uint8_t*) override { return LINK_NO_ANSWER; }
  uint8_t RpcReceivePayload(uint8_t*, uint16_t, uint16_t& received, uint32_t) override {
    received = 0;
    return LINK_NO_ANSWER;
  }
};

NoLinkCarriage no_link;
std::atomic<RpcCarriage*> active{&no_link};

}  // namespace

RpcCarriage& ActiveCarriage() { return *active.load(); }

RpcCarriage* SetActiveCarriage(RpcCarriage* carriage) {
  // Null is replaced by no_link, so the pointer ActiveCarriage dereferences is never null.
  return active.exchange(carriage != nullptr ? carriage : &no_link);
}

}  // namespace tarvik
