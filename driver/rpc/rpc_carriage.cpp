#include "driver/rpc/rpc_carriage.h"

#include <atomic>

namespace tarvik {
namespace {

constexpr uint8_t kNoAnswer = 0x71;

// No link: nothing is sent, nothing comes back.
class NoLinkCarriage final : public RpcCarriage {
 public:
  uint8_t RpcSendPayload(uint16_t, const uint8_t*) override { return kNoAnswer; }
  uint8_t RpcReceivePayload(uint8_t*, uint16_t, uint16_t& received) override {
    received = 0;
    return kNoAnswer;
  }
};

NoLinkCarriage no_link;
std::atomic<RpcCarriage*> active{&no_link};

}  // namespace

RpcCarriage& ActiveCarriage() { return *active.load(); }

RpcCarriage* SetActiveCarriage(RpcCarriage* carriage) {
  return active.exchange(carriage != nullptr ? carriage : &no_link);
}

}  // namespace tarvik
