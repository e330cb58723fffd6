// The driver's side of the request protocol: request codes and the lengths each request must
// carry. Written from the driver's interface, independently of the library's own table, so that a
// wrong code or layout in the library shows up as a refused request.
#pragma once

#include <windows.h>

#include <cstdint>

namespace sim {

constexpr DWORD ctl(DWORD function, DWORD method)
{
    return (0x22u << 16) | (0u << 14) | (function << 2) | method;
}

constexpr DWORD kBuffered = 0, kInDirect = 1, kNeither = 3;

enum Code : DWORD {
    WRITE_CONF = ctl(0x700, kBuffered),
    READ_CONF = ctl(0x701, kBuffered),
    READ_I2C = ctl(0x710, kBuffered),
    WRITE_I2C = ctl(0x711, kBuffered),
    PREPARE_CAMERA = ctl(0x712, kBuffered),
    SNAP_FRAME = ctl(0x713, kInDirect),
    RESET_CAPTURE = ctl(0x714, kBuffered),
    PREPARE_GRAB = ctl(0x715, kBuffered),
    SET_DMA_TIMEOUT = ctl(0x716, kBuffered),
    STOP_GRAB = ctl(0x717, kBuffered),
    GET_DMA_TIMEOUT = ctl(0x718, kBuffered),
    START_GRAB = ctl(0x719, kNeither),
    GET_LAST_ERROR = ctl(0x720, kBuffered),
    SET_TRIGGER_STATE = ctl(0x721, kBuffered),
    GET_TRIGGER_STATUS = ctl(0x723, kBuffered),
    INIT_CARD = ctl(0x730, kBuffered),
    DONE_CARD = ctl(0x731, kBuffered),
    QUERY_CARD = ctl(0x733, kBuffered),
    QUERY_CARD_DATA = ctl(0x735, kBuffered),
    GET_DRIVER_VERSION = ctl(0x740, kBuffered),
    GET_CARD_VERSION = ctl(0x741, kBuffered),
    CONTINUOUS_SNAP = ctl(0x743, kBuffered),
};

// kAnyLength: the output is a caller's memory region of any non-zero length.
constexpr DWORD kAnyLength = 0xFFFFFFFF;

struct Layout {
    DWORD code;
    const char* name;
    DWORD inLength;
    DWORD outLength;
};

// The layout of a request code, or null for a code the driver does not know.
const Layout* findLayout(DWORD code);

// Printable name of a request code ("0x221C00" style for unknown codes).
const char* codeName(DWORD code);

}  // namespace sim
