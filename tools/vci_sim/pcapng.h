// The blocks of a pcapng capture file that the simulator writes: the
// section header, one interface description per bus, and an enhanced
// packet per frame, each with its options, padded to 32 bits and in
// little-endian byte order. Also the LINKTYPE_CAN_SOCKETCAN form of a CAN
// frame that those packets carry.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/vci_sim/bus.h"
#include "tools/vci_sim/wire.h"

namespace tarvik::vcisim::pcapng {

constexpr uint16_t kLinkTypeCanSocketCan = 227;

// Direction of a packet as the epb_flags option says it.
enum class Direction : uint32_t { kUnknown = 0, kInbound = 1, kOutbound = 2 };

// The section header block: byte-order magic, version 1.0, section length
// unknown, and the shb_userappl option naming `application`.
Bytes SectionHeader(std::string_view application);

// An interface description block without a snapshot limit and with
// microsecond timestamps (the default resolution). `name` goes into
// if_name, `description` into if_description, and `bits_per_second` (when
// not 0) into if_speed.
Bytes InterfaceDescription(uint16_t link_type, std::string_view name, std::string_view description,
                           uint64_t bits_per_second);

// An enhanced packet block of interface `interface_id` at `micros` since
// 1970, holding all of `packet`; `direction` goes into epb_flags unless it
// is unknown.
Bytes EnhancedPacket(uint32_t interface_id, uint64_t micros, const Bytes& packet, Direction direction);

// A classic CAN frame as LINKTYPE_CAN_SOCKETCAN carries it: the identifier
// in network byte order with the extended-frame flag in its top bit, the
// data length, three bytes of padding, then the data.
Bytes SocketCanFrame(const BusFrame& frame);

}  // namespace tarvik::vcisim::pcapng
