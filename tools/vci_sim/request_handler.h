// RequestHandler: what the simulator's RPC side hands each request payload
// to. The RPC side joins CMD_RPC_SEND chunks into one request, passes it to
// Accept, and serves the answer that Answer returns in CMD_RPC_RECEIVE
// blocks. A handler that needs time (a read that waits for messages) keeps
// answering "not ready" until its answer exists, exactly as a VCI does.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvik::vcisim {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  // A whole request payload has arrived. It replaces any request whose
  // answer has not been fetched yet.
  virtual void Accept(std::vector<uint8_t> request) = 0;

  // The answer payload to the last accepted request, or nullopt while it is
  // not ready yet (the RPC side then answers the block request "not ready"
  // and the PC asks again). Called on the serving thread each time the PC
  // asks for the first block until it returns an answer.
  virtual std::optional<std::vector<uint8_t>> Answer() = 0;

  // The PC has started a new session (or gone): everything the old one set
  // up is dropped, as on a VCI that is reset. Handlers without state of
  // their own keep this default.
  virtual void EndSession() {}
};

}  // namespace tarvik::vcisim
