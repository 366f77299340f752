/*
 * J2534-1 version 04.04 pass-thru types and values, as the driver library
 * and its callers share them.
 *
 * The integer type of every field and result is chosen at build time:
 * by default the standard's C declarations (long / unsigned long); define
 * TARVIK_J2534_FIXED32 for callers that declare fixed 32-bit integers.
 * Values travel to the VCI as 32-bit big-endian whatever the width here.
 */
#ifndef TARVIK_J2534_H
#define TARVIK_J2534_H

#ifdef TARVIK_J2534_FIXED32
#include <stdint.h>
typedef int32_t PT_LONG;
typedef uint32_t PT_ULONG;
#else
typedef long PT_LONG;
typedef unsigned long PT_ULONG;
#endif

/* The calling convention of the J2534 functions: __stdcall on Windows (it
 * decides only the 32-bit code), the platform's own convention elsewhere. */
#if defined(_WIN32)
#define PT_CALL __stdcall
#else
#define PT_CALL
#endif

#define PASSTHRU_MSG_DATA_SIZE 4128

typedef struct {
    PT_ULONG ProtocolID;
    PT_ULONG RxStatus;
    PT_ULONG TxFlags;
    PT_ULONG Timestamp;
    PT_ULONG DataSize;
    PT_ULONG ExtraDataIndex;
    unsigned char Data[PASSTHRU_MSG_DATA_SIZE];
} PASSTHRU_MSG;

typedef struct {
    PT_ULONG Parameter;
    PT_ULONG Value;
} SCONFIG;

typedef struct {
    PT_ULONG NumOfParams;
    SCONFIG* ConfigPtr;
} SCONFIG_LIST;

typedef struct {
    PT_ULONG NumOfBytes;
    unsigned char* BytePtr;
} SBYTE_ARRAY;

/* Status codes */
#define STATUS_NOERROR 0x00
#define ERR_NOT_SUPPORTED 0x01
#define ERR_INVALID_CHANNEL_ID 0x02
#define ERR_INVALID_PROTOCOL_ID 0x03
#define ERR_NULL_PARAMETER 0x04
#define ERR_INVALID_IOCTL_VALUE 0x05
#define ERR_INVALID_FLAGS 0x06
#define ERR_FAILED 0x07
#define ERR_DEVICE_NOT_CONNECTED 0x08
#define ERR_TIMEOUT 0x09
#define ERR_INVALID_MSG 0x0A
#define ERR_INVALID_TIME_INTERVAL 0x0B
#define ERR_EXCEEDED_LIMIT 0x0C
#define ERR_INVALID_MSG_ID 0x0D
#define ERR_DEVICE_IN_USE 0x0E
#define ERR_INVALID_IOCTL_ID 0x0F
#define ERR_BUFFER_EMPTY 0x10
#define ERR_BUFFER_FULL 0x11
#define ERR_BUFFER_OVERFLOW 0x12
#define ERR_PIN_INVALID 0x13
#define ERR_CHANNEL_IN_USE 0x14
#define ERR_MSG_PROTOCOL_ID 0x15
#define ERR_INVALID_FILTER_ID 0x16
#define ERR_NO_FLOW_CONTROL 0x17
#define ERR_NOT_UNIQUE 0x18
#define ERR_INVALID_BAUDRATE 0x19
#define ERR_INVALID_DEVICE_ID 0x1A

/* Protocols */
#define J1850VPW 0x01
#define J1850PWM 0x02
#define ISO9141 0x03
#define ISO14230 0x04
#define CAN 0x05
#define ISO15765 0x06
#define SCI_A_ENGINE 0x07
#define SCI_A_TRANS 0x08
#define SCI_B_ENGINE 0x09
#define SCI_B_TRANS 0x0A

/* IOCTL identifiers */
#define GET_CONFIG 0x01
#define SET_CONFIG 0x02
#define READ_VBATT 0x03
#define FIVE_BAUD_INIT 0x04
#define FAST_INIT 0x05
#define CLEAR_TX_BUFFER 0x07
#define CLEAR_RX_BUFFER 0x08
#define CLEAR_PERIODIC_MSGS 0x09
#define CLEAR_MSG_FILTERS 0x0A
#define CLEAR_FUNCT_MSG_LOOKUP_TABLE 0x0B
#define ADD_TO_FUNCT_MSG_LOOKUP_TABLE 0x0C
#define DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE 0x0D
#define READ_PROG_VOLTAGE 0x0E

/* Configuration parameters */
#define DATA_RATE 0x01
#define LOOPBACK 0x03
#define NODE_ADDRESS 0x04
#define NETWORK_LINE 0x05
#define P1_MIN 0x06
#define P1_MAX 0x07
#define P2_MIN 0x08
#define P2_MAX 0x09
#define P3_MIN 0x0A
#define P3_MAX 0x0B
#define P4_MIN 0x0C
#define P4_MAX 0x0D
#define W1 0x0E
#define W2 0x0F
#define W3 0x10
#define W4 0x11
#define W5 0x12
#define TIDLE 0x13
#define TINIL 0x14
#define TWUP 0x15
#define PARITY 0x16
#define BIT_SAMPLE_POINT 0x17
#define SYNC_JUMP_WIDTH 0x18
#define W0 0x19
#define T1_MAX 0x1A
#define T2_MAX 0x1B
#define T4_MAX 0x1C
#define T5_MAX 0x1D
#define ISO15765_BS 0x1E
#define ISO15765_STMIN 0x1F
#define DATA_BITS 0x20
#define FIVE_BAUD_MOD 0x21
#define BS_TX 0x22
#define STMIN_TX 0x23
#define T3_MAX 0x24
#define ISO15765_WFT_MAX 0x25

/* Filter types */
#define PASS_FILTER 0x01
#define BLOCK_FILTER 0x02
#define FLOW_CONTROL_FILTER 0x03

/* PassThruConnect flags */
#define CAN_29BIT_ID 0x00000100
#define ISO9141_NO_CHECKSUM 0x00000200
#define CAN_ID_BOTH 0x00000800
#define ISO9141_K_LINE_ONLY 0x00001000

/* RxStatus bits */
#define TX_MSG_TYPE 0x00000001
#define START_OF_MESSAGE 0x00000002
#define RX_BREAK 0x00000004
#define TX_INDICATION 0x00000008
#define ISO15765_PADDING_ERROR 0x00000010
#define ISO15765_ADDR_TYPE 0x00000080
/* CAN_29BIT_ID (0x100) is also an RxStatus bit */

/* TxFlags bits */
#define ISO15765_FRAME_PAD 0x00000040
/* ISO15765_ADDR_TYPE (0x80) and CAN_29BIT_ID (0x100) are also TxFlags bits */
#define WAIT_P3_MIN_ONLY 0x00000200
#define SCI_MODE 0x00400000
#define SCI_TX_VOLTAGE 0x00800000

/* PassThruSetProgrammingVoltage special voltages */
#define SHORT_TO_GROUND 0xFFFFFFFE
#define VOLTAGE_OFF 0xFFFFFFFF

#endif /* TARVIK_J2534_H */
