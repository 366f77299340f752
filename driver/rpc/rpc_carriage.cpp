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

std::string WaitText(uint32_t waited_ms) {
  const uint32_t seconds = (waited_ms + 500) / 1000;
  return std::to_string(seconds > 0 ? seconds : 1) + " s";
}

std::string RpcCarriage::DescribeFailure(uint8_t link_status, uint32_t waited_ms) const {
  if (link_status == LINK_NO_ANSWER) return "no answer from the VCI within " + WaitText(waited_ms);
  return "the VCI broke off its answer (link status " + std::to_string(link_status) + ")";
}

RpcCarriage& ActiveCarriage() { return *active.load(); }

RpcCarriage* SetActiveCarriage(RpcCarriage* carriage) {
  return active.exchange(carriage != nullptr ? carriage : &no_link);
}

}  // namespace tarvik
