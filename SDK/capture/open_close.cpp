// Opening and closing a card: TORMELI_Init, noexp_TORMELI_Init_NoCheck, TORMELI_InitByHandle and
// TORMELI_Done.
//
// An open call builds the record privately and hands it out only on full success. Every failure
// closes it through TORMELI_Done, which accepts a record in any state an open leaves it in: what
// was not created yet is null, and hDevice is INVALID_HANDLE_VALUE while no device is open.
#include <windows.h>
#include <setupapi.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "capture/decoder_startup.h"
#include "capture/frame_store.h"
#include "capture/grab.h"
#include "driver/card.h"
#include "driver/device_backend.h"
#include "driver/error_state.h"
#include "driver/interface_detail.h"
#include "driver/requests.h"

namespace {

using namespace tormeli;

constexpr size_t kDevicePathChars = 260;  // szDevicePath, terminating zero included

// The record of one open call: the call starts with 0 as the card error and a fresh record (4
// when there is none), and the record is closed through TORMELI_Done unless the open succeeded.
class OpenAttempt {
public:
    OpenAttempt()
    {
        storeCardError(TORMELI_Err_Success);
        m_pCard = allocateCard();
        if (!m_pCard)
            storeCardError(TORMELI_Err_NoMemory);
    }
    ~OpenAttempt()
    {
        if (m_pCard)
            TORMELI_Done(m_pCard);
    }
    OpenAttempt(const OpenAttempt&) = delete;
    OpenAttempt& operator=(const OpenAttempt&) = delete;

    TORMELI_Card* card() const { return m_pCard; }
    TORMELI_Card* succeed()
    {
        TORMELI_Card* pCard = m_pCard;
        m_pCard = nullptr;
        return pCard;
    }

private:
    TORMELI_Card* m_pCard = nullptr;
};

// A device-information set of the setup services, destroyed on every way out.
class DeviceInfoSet {
public:
    DeviceInfoSet()
        : m_hSet(noexp_TORMELI_deviceBackend().pfnGetClassDevs(&kInterfaceClass, nullptr,
                                                                 nullptr, DIGCF_DEVICEINTERFACE))
    {
        storeLastSystemError();
    }
    ~DeviceInfoSet()
    {
        if (valid())
            noexp_TORMELI_deviceBackend().pfnDestroyDeviceInfoList(m_hSet);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

    bool valid() const { return m_hSet != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return m_hSet; }

private:
    HDEVINFO m_hSet;
};

enum class PathResult { Copied, Skip, Failed };

// Fetches one interface's device path into szDevicePath. Failed stores the code that ends the
// open; Skip passes over an interface whose path does not end inside its block or does not fit.
PathResult fetchDevicePath(HDEVINFO hSet, SP_DEVICE_INTERFACE_DATA& interfaceData,
                           char (&szDevicePath)[kDevicePathChars])
{
    InterfaceDetail detail;
    switch (fetchInterfaceDetail(hSet, interfaceData, detail)) {
    case DetailFetch::Fetched:
        break;
    case DetailFetch::Failed:
        return PathResult::Failed;
    case DetailFetch::NoMemory:
        storeCardError(TORMELI_Err_NoMemory);
        return PathResult::Failed;
    case DetailFetch::Unterminated:
        return PathResult::Skip;
    }
    if (detail.cchPath >= kDevicePathChars)
        return PathResult::Skip;
    std::memcpy(szDevicePath, detail.path(), detail.cchPath + 1);
    return PathResult::Copied;
}

enum class Walk { InitCard, NoCheck };

// Walks the interfaces of the card's class until one device is open (and, with InitCard,
// accepted by the driver). False when the open ends during the walk, with its code stored.
// Otherwise the card's hDevice is the device found, or INVALID_HANDLE_VALUE; bRefused tells
// whether the driver refused a card on the way.
bool walkInterfaces(TORMELI_Card* pCard, Walk walk, bool& bRefused)
{
    char szDevicePath[kDevicePathChars] = {};
    DeviceInfoSet set;
    if (!set.valid()) {
        storeCardError(TORMELI_Err_Failed);
        return false;
    }
    const TORMELI_DeviceBackend& backend = noexp_TORMELI_deviceBackend();
    for (DWORD dwIndex = 0;; ++dwIndex) {
        SP_DEVICE_INTERFACE_DATA interfaceData = {};
        interfaceData.cbSize = sizeof interfaceData;
        if (!backend.pfnEnumDeviceInterfaces(set.get(), nullptr, &kInterfaceClass, dwIndex,
                                             &interfaceData))
            return true;
        if (!(interfaceData.Flags & SPINT_ACTIVE))
            continue;
        switch (fetchDevicePath(set.get(), interfaceData, szDevicePath)) {
        case PathResult::Failed:
            return false;
        case PathResult::Skip:
            continue;
        case PathResult::Copied:
            break;
        }

        HANDLE hDevice = openDevice(szDevicePath);
        if (hDevice == INVALID_HANDLE_VALUE) {
            storeLastSystemError();
            continue;
        }
        if (walk == Walk::NoCheck) {
            pCard->hDevice = hDevice;
            return true;
        }
        Reply<1> reply;
        switch (judgeOpen(sendRequest(hDevice, TORMELI_INIT_CARD, nullptr, 0, reply.data(),
                                      reply.size()))) {
        case OpenVerdict::Accepted:
            pCard->hDevice = hDevice;
            return true;
        case OpenVerdict::Refused:
            bRefused = true;
            storeCardError(TORMELI_Err_CardRefused);
            closeDevice(hDevice);
            break;
        case OpenVerdict::WindowsFailure:
            closeDevice(hDevice);
            break;
        }
    }
}

// The steps every open call ends with once its device is open (and accepted): the locks and the
// event, the configuration's size words, the colour tables for gamma 1.0 and the decoder's
// start-up writes. True when the card can be handed out.
bool finishOpen(TORMELI_Card* pCard)
{
    for (HANDLE* phMutex : {&pCard->mutexPixelsBuf1, &pCard->mutexPixelsBuf2, &pCard->mutexCard}) {
        *phMutex = CreateMutexA(nullptr, FALSE, nullptr);
        if (!*phMutex) {
            storeLastSystemError();
            storeCardError(TORMELI_Err_Failed);
            return false;
        }
    }
    pCard->eventErrorState = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!pCard->eventErrorState) {
        storeLastSystemError();
        storeCardError(TORMELI_Err_Failed);
        return false;
    }

    pCard->config.nSize = sizeof(TORMELI_Config);
    pCard->config.wnd60Hz.nSize = sizeof(TORMELI_Window);
    pCard->config.wnd50Hz.nSize = sizeof(TORMELI_Window);
    TORMELI_setGamma(pCard, 1.0f);
    // Only the third write decides: it leaves its code as the card error.
    return noexp_TORMELI_initDecoder(pCard) == TORMELI_Err_Success;
}

TORMELI_Card* openByWalk(Walk walk)
{
    OpenAttempt attempt;
    TORMELI_Card* pCard = attempt.card();
    if (!pCard)
        return nullptr;

    bool bRefused = false;
    if (!walkInterfaces(pCard, walk, bRefused))
        return nullptr;
    if (pCard->hDevice == nullptr)
        pCard->hDevice = INVALID_HANDLE_VALUE;  // a handle of 0 is no device either
    if (!isDeviceOpen(pCard)) {
        // A refusal on the way stays the reason.
        if (!bRefused)
            storeCardError(TORMELI_Err_NoDevice);
        return nullptr;
    }
    if (!finishOpen(pCard))
        return nullptr;
    return attempt.succeed();
}

}  // namespace

extern "C" HTORMELI WINAPI TORMELI_Init()
{
    return openByWalk(Walk::InitCard);
}

// Opens the first device of the card's class that opens, without asking the driver to accept
// it; no other interface's device is opened.
extern "C" HTORMELI WINAPI noexp_TORMELI_Init_NoCheck()
{
    return openByWalk(Walk::NoCheck);
}

extern "C" HTORMELI WINAPI TORMELI_InitByHandle(const void* pInterfaceDetail)
{
    using namespace tormeli;
    if (!pInterfaceDetail) {
        storeCardError(TORMELI_Err_InvalidParameter);
        return nullptr;
    }
    OpenAttempt attempt;
    TORMELI_Card* pCard = attempt.card();
    if (!pCard)
        return nullptr;

    // The caller's block is read in place: only the path after its size word.
    const char* pszPath = static_cast<const char*>(pInterfaceDetail) + sizeof(DWORD);
    HANDLE hDevice = openDevice(pszPath);
    if (hDevice == INVALID_HANDLE_VALUE) {
        storeLastSystemError();
        storeCardError(TORMELI_Err_CardRefused);
        return nullptr;
    }
    Reply<1> reply;
    switch (judgeOpen(
        sendRequest(hDevice, TORMELI_INIT_CARD, nullptr, 0, reply.data(), reply.size()))) {
    case OpenVerdict::Accepted:
        pCard->hDevice = hDevice;
        break;
    case OpenVerdict::Refused:
        storeCardError(reply[0] == kDriverCardBusy ? TORMELI_Err_Failed
                                                   : TORMELI_Err_CardRefused);
        closeDevice(hDevice);
        return nullptr;
    case OpenVerdict::WindowsFailure:
        storeCardError(TORMELI_Err_Failed);
        closeDevice(hDevice);
        return nullptr;
    }
    if (!finishOpen(pCard))
        return nullptr;
    return attempt.succeed();
}

extern "C" int WINAPI TORMELI_Done(HTORMELI pCard)
{
    using namespace tormeli;
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    // The grab's callback cannot close its own card: the stop would wait for itself.
    if (isGrabWorkerThread(pCard))
        return storeCardError(TORMELI_Err_Failed);
    // The grab ends before anything it uses is released. When it cannot be stopped (the card
    // lock stays busy), the card stays open rather than be freed under the driver and worker.
    if (pCard->bGrabRunning.load()) {
        const int nStopCode = TORMELI_StopGrab(pCard);
        if (pCard->bGrabRunning.load())
            return nStopCode;
    }

    for (HANDLE hObject : {pCard->mutexPixelsBuf1, pCard->mutexPixelsBuf2, pCard->mutexCard,
                           pCard->eventErrorState})
        if (hObject)
            CloseHandle(hObject);
    if (isDeviceOpen(pCard)) {
        Reply<1> reply;
        sendRequest(pCard->hDevice, TORMELI_DONE_CARD, nullptr, 0, reply.data(), reply.size());
        closeDevice(pCard->hDevice);
        pCard->hDevice = INVALID_HANDLE_VALUE;
    }
    // The driver may write into the frame memory until it has let go of the card.
    releaseFrameStore(pCard);
    freeCard(pCard);
    return 0;
}
