// TORMELI_StartGrab, TORMELI_StopGrab and the grab worker: the driver fills the two frame
// buffers one after the other, and the worker hands each whole frame to the caller's callback.
#include "capture/grab.h"

#include <cstring>

#include "capture/buffer_hold.h"
#include "capture/frame_store.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "driver/requests.h"

namespace {

using namespace tormeli;

// The card whose grab worker the calling thread is; null on every other thread. Set by the
// worker itself as it starts, so it holds before the worker's first callback, whatever the
// starting thread has stored by then.
thread_local const TORMELI_Card* t_pWorkerOf = nullptr;

// Marks the calling thread as the card's worker for the thread procedure's run; the mark goes
// with the return, so that a later card at the same address is not mistaken for it.
class WorkerMark {
public:
    explicit WorkerMark(const TORMELI_Card* pCard) : m_pPrevious(t_pWorkerOf)
    {
        t_pWorkerOf = pCard;
    }
    ~WorkerMark() { t_pWorkerOf = m_pPrevious; }
    WorkerMark(const WorkerMark&) = delete;
    WorkerMark& operator=(const WorkerMark&) = delete;

private:
    const TORMELI_Card* m_pPrevious;
};

constexpr DWORD kWorkerWaitMs = 1000;

// Sets both buffers to zero bytes while holding both, so that neither a reader nor a snapshot is
// using them. The mutexes are released again before the driver gets the buffers.
int clearBuffers(TORMELI_Card* pCard)
{
    BothBuffersHold buffers(pCard);
    if (int nCode = buffers.code())
        return nCode;
    std::memset(pCard->pPixelsBuf1.load(), 0, pCard->nFrameSize);
    std::memset(pCard->pPixelsBuf2.load(), 0, pCard->nFrameSize);
    return TORMELI_Err_Success;
}

// The callback is cleared before the caller value: callBack reads them the other way round.
void clearGrabState(TORMELI_Card* pCard)
{
    pCard->bGrabRunning.store(0);
    pCard->pfnGrabCallback.store(nullptr);
    pCard->pGrabUser.store(nullptr);
}

// The code the worker reports for a signalled driver error, or -1 when the driver's code is 0
// and the worker's own last code stands.
int judgeGrabError(HANDLE hDevice)
{
    DWORD dwDriverCode = 0;
    if (!queryDriverLastError(hDevice, &dwDriverCode))
        return TORMELI_Err_Failed;
    if (dwDriverCode == 0)
        return -1;
    return dwDriverCode == kDriverGrabTimeout ? TORMELI_Err_DeviceTimeout : TORMELI_Err_Failed;
}

// The callback and the caller value are read once for the call, so a stop between the test and
// the call can never make the worker call through null. The order of the two reads matters: a
// stop clears the callback first and the caller value after it, so the value is read first and
// the callback last. A callback still found set was then set when the value was read, and the
// call gets the value given with it; read the other way round, a stop between the reads would
// pass the live callback a cleared value.
void callBack(TORMELI_Card* pCard, int nError, void* pFrame, DWORD nSize)
{
    void* pUser = pCard->pGrabUser.load();
    TORMELI_GrabCallback pfnCallback = pCard->pfnGrabCallback.load();
    if (pfnCallback)
        pfnCallback(nError, pFrame, nSize, pUser);
}

}  // namespace

namespace tormeli {

bool isGrabWorkerThread(const TORMELI_Card* pCard)
{
    return pCard && t_pWorkerOf == pCard;
}

}  // namespace tormeli

extern "C" DWORD WINAPI noexp_TORMELI_grabThread(LPVOID pParameter)
{
    TORMELI_Card* pCard = static_cast<TORMELI_Card*>(pParameter);
    if (!pCard)
        return DWORD(storeCardError(TORMELI_Err_InvalidParameter));
    WorkerMark mark(pCard);

    // The code this worker stored last: a driver error whose code is 0 repeats it, rather than a
    // value another card or thread stored since. The start stored 0.
    int nLastCode = TORMELI_Err_Success;
    bool bBuffer1 = true;
    while (pCard->bGrabRunning.load()) {
        BYTE* pBuffer = bBuffer1 ? pCard->pPixelsBuf1.load() : pCard->pPixelsBuf2.load();
        HANDLE hMutex = bBuffer1 ? pCard->mutexPixelsBuf1 : pCard->mutexPixelsBuf2;
        const DWORD nFrameSize = pCard->nFrameSize;

        // The driver holds a buffer while it writes into it, so the buffer holds a whole frame
        // once its mutex is ours. A buffer not obtained is waited for again, never skipped.
        const DWORD dwWait = WaitForSingleObject(hMutex, kWorkerWaitMs);
        if (dwWait == WAIT_ABANDONED) {
            // The driver's writer ended while it held this buffer: its frame is unfinished, and
            // as nobody writes the buffers any more, every later wait would succeed at once on
            // their old contents. So this is a failed acquisition, reported once, and the worker
            // ends: no frame follows it until the grab is stopped (which finds the worker ended)
            // and a new start runs a new worker.
            storeCardError(TORMELI_Err_Failed);
            callBack(pCard, TORMELI_Err_Failed, nullptr, 0);
            ReleaseMutex(hMutex);
            break;
        } else if (dwWait == WAIT_OBJECT_0) {
            if (WaitForSingleObject(pCard->eventErrorState, 0) != WAIT_OBJECT_0) {
                nLastCode = storeCardError(TORMELI_Err_Success);
                callBack(pCard, TORMELI_Err_Success, pBuffer, nFrameSize);
            } else {
                // The poll has reset the event; an error signalled from here on is seen with
                // the next buffer.
                const int nCode = judgeGrabError(pCard->hDevice);
                if (nCode >= 0)
                    nLastCode = storeCardError(nCode);
                callBack(pCard, nLastCode, nullptr, 0);
            }
            ReleaseMutex(hMutex);
            bBuffer1 = !bBuffer1;
        }
        Sleep(1);
    }
    return 0;
}

extern "C" int WINAPI TORMELI_StartGrab(HTORMELI pCard, TORMELI_GrabCallback pfnCallback,
                                        void* pUser)
{
    using namespace tormeli;
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    if (int nCode = acquisitionRefusal(pCard))
        return storeCardError(nCode);
    if (int nCode = allocateFrameStore(pCard))
        return storeCardError(nCode);
    if (int nCode = clearBuffers(pCard))
        return storeCardError(nCode);

    pCard->pfnGrabCallback.store(pfnCallback);
    pCard->pGrabUser.store(pUser);
    ResetEvent(pCard->eventErrorState);

    // Both buffers in one region: buffer 2 follows buffer 1.
    const DWORD cbRegion = 2 * pCard->nFrameSize;
    RequestOutcome outcome = sendRequest(pCard->hDevice, TORMELI_START_GRAB, nullptr, 0,
                                         pCard->pPixelsBuf1.load(), cbRegion);
    if (int nCode = judgeTransfer(pCard->hDevice, outcome))
        return storeCardError(nCode);

    // Set before the worker exists: it runs while the flag is set.
    pCard->bGrabRunning.store(1);
    HANDLE hThread = CreateThread(nullptr, 0, noexp_TORMELI_grabThread, pCard, 0, nullptr);
    if (!hThread) {
        storeLastSystemError();
        // The driver grabs already; without a worker the grab cannot run.
        Reply<1> reply;
        sendRequest(pCard->hDevice, TORMELI_STOP_GRAB, nullptr, 0, reply.data(), reply.size());
        clearGrabState(pCard);
        return storeCardError(TORMELI_Err_Failed);
    }
    pCard->hGrabThread = hThread;
    return storeCardError(TORMELI_Err_Success);
}

extern "C" int WINAPI TORMELI_StopGrab(HTORMELI pCard)
{
    using namespace tormeli;
    // The worker cannot wait for its own end, nor for the card lock that a stop on another
    // thread holds while it waits for the worker.
    if (isGrabWorkerThread(pCard))
        return storeCardError(TORMELI_Err_Failed);
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    if (!pCard->bGrabRunning.load())
        return storeCardError(TORMELI_Err_NoFrame);

    // Cleared before the wait: the worker calls nothing more and ends within its round.
    clearGrabState(pCard);
    if (pCard->hGrabThread) {
        WaitForSingleObject(pCard->hGrabThread, INFINITE);
        CloseHandle(pCard->hGrabThread);
    }
    pCard->hGrabThread = nullptr;

    Reply<1> reply;
    return storeCardError(
        sendOrdinary(pCard->hDevice, TORMELI_STOP_GRAB, nullptr, 0, reply));
}
