// RpcCarriage: how a request payload reaches the VCI and its answer comes
// back. The RPC bodies see the link only through this interface; the link
// layer provides the real carriage, tests a recording double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik {

// The longest request payload the carriage takes.
constexpr size_t kMaxRequestPayload = 32767;

class RpcCarriage {
 public:
  virtual ~RpcCarriage() = default;

  // Sends the whole request payload (`length` at most kMaxRequestPayload).
  // 0 when the VCI took all of it; otherwise the link status of the failure.
  virtual uint8_t RpcSendPayload(uint16_t length, const uint8_t* payload) = 0;

  // Fetches the VCI's complete answer to the request just sent. Stores at
  // most `capacity` bytes into `buffer` and sets `received` to the count
  // stored, in every case. 0 when the answer is complete and fitted;
  // otherwise a link status (an answer longer than `capacity` is a failure).
  // `call_timeout_ms` is the J2534 time-out the request carries (0 for
  // calls without one): the VCI may take that long before its answer is
  // ready, and the carriage waits no longer than that plus the link's
  // silence time-out.
  virtual uint8_t RpcReceivePayload(uint8_t* buffer, uint16_t capacity, uint16_t& received,
                                    uint32_t call_timeout_ms) = 0;

  // Why an exchange failed after `waited_ms`, in words a user reads in
  // PassThruGetLastError: "no answer from the VCI within 70 s", or what a
  // carriage knows better (the port, the port gone, `link_status`).
  virtual std::string DescribeFailure(uint8_t link_status, uint32_t waited_ms) const {
    (void)link_status;
    return "no answer from the VCI within " + WaitText(waited_ms);
  }

  // "<n> s" for a wait in milliseconds, rounded to whole seconds (at least 1).
  static std::string WaitText(uint32_t waited_ms) {
    const uint32_t seconds = (waited_ms + 500) / 1000;
    return std::to_string(seconds > 0 ? seconds : 1) + " s";
  }
};

// The carriage the bodies use. Until a link is installed every exchange
// fails with LINK_NO_ANSWER. SetActiveCarriage(nullptr) restores that; it
// returns the carriage that was active before.
RpcCarriage& ActiveCarriage();
RpcCarriage* SetActiveCarriage(RpcCarriage* carriage);

}  // namespace tarvik
