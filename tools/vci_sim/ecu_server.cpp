// Service dispatch of one simulated ECU (see ecu_server.h).
#include "tools/vci_sim/ecu_server.h"

namespace tarvik::vcisim {
namespace {

// Refusals meaning that this ECU is not the one concerned; any other code is still sent to a
// functional request.
bool QuietWhenFunctional(uint8_t code) {
  return code == kServiceNotSupported || code == kSubFunctionNotSupported || code == kRequestOutOfRange ||
         code == 0x7E || code == kNotSupportedInSession;
}

}  // namespace

bool IsResponsePending(const Bytes& answer) {
  return answer.size() == 3 && answer[0] == 0x7F && answer[2] == kResponsePending;
}

std::vector<Bytes> EcuServer::Answer(const Bytes& request, bool functional, ObdLayout layout, uint64_t micros) {
  if (request.empty()) return {};
  // OBD answers return here, before the functional filter below.
  if (IsObdService(request[0])) return ObdAnswer(settings_, request, layout, micros);
  std::vector<Bytes> answers;
  if (layout == ObdLayout::kCan && settings_.uds && IsUdsService(request[0])) {
    answers = UdsAnswer(settings_, uds_, request, micros);
  } else {
    answers = {Negative(request[0], kServiceNotSupported)};
  }
  // Only a lone refusal is silenced. A refusal that follows a "response pending" makes two
  // answers, and both go out.
  if (functional && answers.size() == 1 && answers[0].size() == 3 && answers[0][0] == 0x7F &&
      QuietWhenFunctional(answers[0][2])) {
    return {};
  }
  return answers;
}

}  // namespace tarvik::vcisim
