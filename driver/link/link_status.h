// The byte statuses an exchange with the VCI returns, and the command codes of
// the VCI's command set. Statuses other than the ones named here are the VCI's
// own answer status, passed through unchanged.
#pragma once

#include <cstdint>

namespace tarvik {

constexpr uint8_t LINK_OK = 0x00;
constexpr uint8_t LINK_ACCEPTED = 0x01;        // result follows through CMD_POLL
constexpr uint8_t LINK_NO_ANSWER = 0x71;       // time-out, checksum error, closed transport, refused poll
constexpr uint8_t LINK_POLL_FAILED = 0xFB;     // a polled command ended as failed
constexpr uint8_t LINK_WRONG_ECHO = 0xF9;      // never leaves an exchange: becomes LINK_NO_ANSWER
constexpr uint8_t LINK_SHORT_ANSWER = 0xFC;    // the answer lacks data the command needs
constexpr uint8_t LINK_DO_NOT_REPEAT = 0xFD;   // the VCI asks not to repeat the request

constexpr uint8_t CMD_PING = 0x10;
constexpr uint8_t CMD_IDENTIFY = 0x11;
constexpr uint8_t CMD_POLL = 0x12;
constexpr uint8_t CMD_SET_MODE = 0x15;
constexpr uint8_t CMD_IMAGE_CHECK = 0x27;
constexpr uint8_t CMD_IMAGE_COMMIT = 0x28;
constexpr uint8_t CMD_STATE = 0x32;
constexpr uint8_t CMD_RESET = 0x63;
constexpr uint8_t CMD_REPEAT = 0x6F;
constexpr uint8_t CMD_RPC_SEND = 0x7C;
constexpr uint8_t CMD_RPC_RECEIVE = 0x7D;
constexpr uint8_t CMD_IMAGE_BLOCK = 0xA0;
constexpr uint8_t CMD_LINK_TEST = 0xAB;

}  // namespace tarvik
