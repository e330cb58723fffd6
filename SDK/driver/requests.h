// The driver's device-control requests and the rules by which the library judges their replies.
//
// Every request is one synchronous DeviceIoControl on the card's device handle. A request that
// fails with ERROR_INTERNAL_ERROR (1359), or fails while the last error is 0, carries the
// driver's own outcome (its return code is reply word 0); every other failure is Windows'.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstddef>

namespace tormeli {

// The device interface class through which the setup services list the card's driver.
extern const GUID kInterfaceClass;

constexpr DWORD requestCode(DWORD dwFunction, DWORD dwMethod)
{
    return CTL_CODE(FILE_DEVICE_UNKNOWN, dwFunction, dwMethod, FILE_ANY_ACCESS);
}

enum RequestCode : DWORD {
    TORMELI_WRITE_CONF = requestCode(0x700, METHOD_BUFFERED),
    TORMELI_READ_CONF = requestCode(0x701, METHOD_BUFFERED),
    TORMELI_READ_I2C = requestCode(0x710, METHOD_BUFFERED),
    TORMELI_WRITE_I2C = requestCode(0x711, METHOD_BUFFERED),
    TORMELI_PREPARE_CAMERA = requestCode(0x712, METHOD_BUFFERED),
    TORMELI_SNAP_FRAME = requestCode(0x713, METHOD_IN_DIRECT),
    TORMELI_RESET_CAPTURE = requestCode(0x714, METHOD_BUFFERED),
    TORMELI_PREPARE_GRAB = requestCode(0x715, METHOD_BUFFERED),
    TORMELI_SET_DMA_TIMEOUT = requestCode(0x716, METHOD_BUFFERED),
    TORMELI_STOP_GRAB = requestCode(0x717, METHOD_BUFFERED),
    TORMELI_GET_DMA_TIMEOUT = requestCode(0x718, METHOD_BUFFERED),
    TORMELI_START_GRAB = requestCode(0x719, METHOD_NEITHER),
    TORMELI_GET_LAST_ERROR = requestCode(0x720, METHOD_BUFFERED),
    TORMELI_SET_TRIGGER_STATE = requestCode(0x721, METHOD_BUFFERED),
    TORMELI_GET_TRIGGER_STATUS = requestCode(0x723, METHOD_BUFFERED),
    TORMELI_INIT_CARD = requestCode(0x730, METHOD_BUFFERED),
    TORMELI_DONE_CARD = requestCode(0x731, METHOD_BUFFERED),
    TORMELI_QUERY_CARD = requestCode(0x733, METHOD_BUFFERED),
    TORMELI_QUERY_CARD_DATA = requestCode(0x735, METHOD_BUFFERED),
    TORMELI_GET_DRIVER_VERSION = requestCode(0x740, METHOD_BUFFERED),
    TORMELI_GET_CARD_VERSION = requestCode(0x741, METHOD_BUFFERED),
    TORMELI_CONTINUOUS_SNAP = requestCode(0x743, METHOD_BUFFERED),
};

static_assert(TORMELI_WRITE_CONF == 0x221C00 && TORMELI_SNAP_FRAME == 0x221C4D &&
                  TORMELI_START_GRAB == 0x221C67 && TORMELI_CONTINUOUS_SNAP == 0x221D0C,
              "request codes");

// Driver return codes with a meaning to the library (reply word 0).
constexpr DWORD kDriverDmaError = 21;       // TormeliErr_DMAError, during continuous snap
constexpr DWORD kDriverSizeAnswer = 28;     // answer to a card-data size query
constexpr DWORD kDriverGrabTimeout = 29;    // acquisition time-out during a grab
constexpr DWORD kDriverCardBusy = 45;       // TORMELI_INIT_CARD refused: the card is busy

// The two facts a request leaves behind.
struct RequestOutcome {
    bool bSucceeded;   // DeviceIoControl returned success
    DWORD dwError;     // the thread's last error, read right after it

    // Failed with 0 or 1359: the driver's own answer rather than a failure of Windows.
    bool driverAnswered() const
    {
        return !bSucceeded && (dwError == 0 || dwError == ERROR_INTERNAL_ERROR);
    }
};

// Sends one request and reads the last error right after it. The returned byte count is never
// examined. Stores nothing.
RequestOutcome sendRequest(HANDLE hDevice, DWORD dwCode, const void* pIn, DWORD cbIn, void* pOut,
                           DWORD cbOut);

// A reply of N 32-bit words, every word preset to 0 before it is sent so that no unwritten byte
// is ever read.
template <std::size_t N>
struct Reply {
    DWORD words[N] = {};
    DWORD operator[](std::size_t i) const { return words[i]; }
    DWORD& operator[](std::size_t i) { return words[i]; }
    void* data() { return words; }
    static constexpr DWORD size() { return DWORD(N * sizeof(DWORD)); }
};

// Ordinary judgement: stores the system error whatever the outcome. Success when the request
// succeeded, failed with 0, or failed with 1359 and reply word 0 is 0.
bool judgeOrdinary(const RequestOutcome& outcome, DWORD dwReplyWord0);

// Sends a request with an N-word reply and judges it by the ordinary judgement: 0 or 255.
template <std::size_t N>
int sendOrdinary(HANDLE hDevice, DWORD dwCode, const void* pIn, DWORD cbIn, Reply<N>& reply)
{
    RequestOutcome outcome = sendRequest(hDevice, dwCode, pIn, cbIn, reply.data(), reply.size());
    return judgeOrdinary(outcome, reply[0]) ? 0 : 255;
}

// Strict judgement (configuration registers): success only when the request succeeded and reply
// word 0 is 0; the last error plays no part. Stores nothing.
inline bool judgeStrict(const RequestOutcome& outcome, DWORD dwReplyWord0)
{
    return outcome.bSucceeded && dwReplyWord0 == 0;
}

// Open judgement (TORMELI_INIT_CARD, TORMELI_QUERY_CARD): stores the system error.
enum class OpenVerdict { Accepted, Refused, WindowsFailure };
OpenVerdict judgeOpen(const RequestOutcome& outcome);

// Asks the driver for its last error (TORMELI_GET_LAST_ERROR) and stores the system error.
// False when the query failed in Windows. An unanswered query leaves 0xFFFFFFFF, a failure code.
bool queryDriverLastError(HANDLE hDevice, DWORD* pdwDriverCode);

// Transfer judgement (TORMELI_SNAP_FRAME, TORMELI_START_GRAB): stores the system error; a failure
// with 0 or 1359 asks the driver why. Returns 0, or nMappedCode when the driver's code is
// dwMappedDriverCode, else 255. A dwMappedDriverCode of 0 maps nothing.
int judgeTransfer(HANDLE hDevice, const RequestOutcome& outcome, DWORD dwMappedDriverCode = 0,
                  int nMappedCode = 255);

}  // namespace tormeli

namespace tormeli {

// Opens a device path for requests: read and write access, shared reading and writing, and
// OPEN_EXISTING, so that a path from a caller can never create a file. Synchronous (no overlapped
// flag). Returns INVALID_HANDLE_VALUE on failure, with the thread's last error set; stores nothing.
HANDLE openDevice(const char* pszPath);

// Closes a device handle opened by openDevice.
void closeDevice(HANDLE hDevice);

}  // namespace tormeli
