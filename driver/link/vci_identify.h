// Identifying the VCI at open: making sure it is in its ready state
// (restarting it when it is not), reading its identification texts into a
// VciIdentity, and classifying its board by part number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/link/link.h"
#include "driver/link/vci_identity.h"

namespace tarvik {

// Board type codes kept in VciIdentity::BoardTypeCode.
constexpr uint16_t kBoardUnclassified = 7;
constexpr uint16_t kBoardWithoutBluetooth = 5;
constexpr uint16_t kBoardWithBluetooth = 6;

// Pings, checks the state (restarting the VCI when it is not ready), reads
// the identification and checks the state again. 0 with `record` filled, or
// LINK_NO_ANSWER with `record` all zero. `record` may be null.
uint8_t IdentifyVci(Link& link, VciIdentity* record);

// CMD_IDENTIFY with two sends, parsed into `record`. A failed exchange's
// status is returned unchanged; an answer without data gives
// LINK_SHORT_ANSWER.
uint8_t ReadIdentification(Link& link, VciIdentity& record);

// The parsing half of ReadIdentification: up to six texts, each ending at a
// newline or after 31 characters (the byte after a text is skipped), stored
// as firmware version, serial number, board part number, Bluetooth address,
// text 5 and date; then the board is classified by its part number.
void ParseIdentification(const uint8_t* data, size_t length, VciIdentity& record);

// Checks that `address` has the form of six two-digit numbers joined by
// colons and cuts it to those 17 characters. A "V" after them starts the
// module version: its next 4 characters go into `version`, which is
// otherwise empty. An address of another form is cleared; false then.
bool SplitBtAddress(char (&address)[32], char (&version)[32]);

}  // namespace tarvik
