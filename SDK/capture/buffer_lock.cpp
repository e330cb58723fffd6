// TORMELI_LockBuffer and TORMELI_UnlockBuffer: readers' holds on the frame buffers. No card lock
// is taken, and locking never waits, so both may be called from any thread, also from the grab
// callback.
#include "capture/frame_store.h"
#include "driver/error_state.h"

namespace {

// A zero-time poll of a buffer mutex. A buffer is free when the poll obtained the mutex; an
// abandoned mutex (its last owner ended while holding it) is obtained as well. The hold is
// released again unless it is handed to the caller.
class BufferPoll {
public:
    explicit BufferPoll(HANDLE hMutex) : m_hMutex(hMutex)
    {
        DWORD dwWait = WaitForSingleObject(hMutex, 0);
        m_bFree = dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
    }
    ~BufferPoll()
    {
        if (m_bFree && !m_bKept)
            ReleaseMutex(m_hMutex);
    }
    BufferPoll(const BufferPoll&) = delete;
    BufferPoll& operator=(const BufferPoll&) = delete;

    bool free() const { return m_bFree; }
    void keep() { m_bKept = true; }

private:
    HANDLE m_hMutex;
    bool m_bFree = false;
    bool m_bKept = false;
};

int handOut(BufferPoll& poll, std::atomic<LONG>& nLocks, BYTE* pBuffer, TORMELI_Card* pCard,
            void** ppBuffer, DWORD* pnSize)
{
    poll.keep();
    ++nLocks;
    *ppBuffer = pBuffer;
    *pnSize = pCard->nFrameSize;
    return tormeli::storeCardError(TORMELI_Err_Success);
}

// Ends one reader hold on a buffer. The count goes down before the mutex is released, so that a
// writer woken by the release (a snapshot or a preparation waiting for the buffer) sees exactly
// the holds that are still open, not the one just ended.
//
// The count changes only on the thread that owns the mutex, as in TORMELI_LockBuffer. An unlock
// on a thread that holds nothing therefore returns 5 without touching the count: while the holder
// keeps the mutex that thread cannot take it. Were the count lowered first and raised again when
// the release fails, such an unlock would lower it for a moment, and the holder's own unlock in
// that moment would find 0 and leave its hold in place.
//
// A count of 0 means that the calling thread has no reader hold to end; a hold it has for
// another reason (a grab worker's delivery) stays in place.
int endReaderHold(HANDLE hMutex, std::atomic<LONG>& nLocks)
{
    if (nLocks.load() <= 0)
        return TORMELI_Err_InvalidParameter;
    // A zero-time wait succeeds at once on the holder's thread, the mutex being re-entrant.
    const DWORD dwWait = WaitForSingleObject(hMutex, 0);
    if (dwWait != WAIT_OBJECT_0) {
        if (dwWait == WAIT_ABANDONED)
            ReleaseMutex(hMutex);
        return TORMELI_Err_InvalidParameter;
    }
    // The mutex is this thread's now, so the count stays as read until it is changed here.
    if (nLocks.load() <= 0) {
        ReleaseMutex(hMutex);
        return TORMELI_Err_InvalidParameter;
    }
    --nLocks;
    ReleaseMutex(hMutex);  // the wait's own taking
    // The reader's taking; this release fails when the wait above found the mutex free, i.e. the
    // calling thread held nothing.
    if (!ReleaseMutex(hMutex)) {
        ++nLocks;
        return TORMELI_Err_InvalidParameter;
    }
    return TORMELI_Err_Success;
}

}  // namespace

extern "C" int WINAPI TORMELI_LockBuffer(HTORMELI pCard, void** ppBuffer, DWORD* pnSize)
{
    using namespace tormeli;
    if (!pCard || !ppBuffer || !pnSize)
        return storeCardError(TORMELI_Err_InvalidParameter);

    BufferPoll poll1(pCard->mutexPixelsBuf1);
    BufferPoll poll2(pCard->mutexPixelsBuf2);

    // With both free the newest frame decides; with one free that one is handed out, whatever
    // the newest is, because a grab or another reader holds the other.
    if (poll1.free() && poll2.free()) {
        LONG nLast = pCard->nLastBuffer.load();
        if ((nLast == 0 || nLast == 1) && pCard->pPixelsAlloc.load())
            return handOut(poll1, pCard->nLocksBuf1, pCard->pPixelsBuf1.load(), pCard, ppBuffer,
                           pnSize);
        if (nLast == 2 && pCard->pPixelsBuf2Base.load())
            return handOut(poll2, pCard->nLocksBuf2, pCard->pPixelsBuf2.load(), pCard, ppBuffer,
                           pnSize);
        return storeCardError(TORMELI_Err_NoFrame);
    }
    if (poll1.free() && pCard->pPixelsAlloc.load())
        return handOut(poll1, pCard->nLocksBuf1, pCard->pPixelsBuf1.load(), pCard, ppBuffer,
                       pnSize);
    if (poll2.free() && pCard->pPixelsBuf2Base.load())
        return handOut(poll2, pCard->nLocksBuf2, pCard->pPixelsBuf2.load(), pCard, ppBuffer,
                       pnSize);
    return storeCardError(TORMELI_Err_BufferBusy);
}

extern "C" int WINAPI TORMELI_UnlockBuffer(HTORMELI pCard, void* pBuffer)
{
    using namespace tormeli;
    if (!pCard || !pBuffer)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (pBuffer == pCard->pPixelsBuf1.load())
        return storeCardError(endReaderHold(pCard->mutexPixelsBuf1, pCard->nLocksBuf1));
    if (pBuffer == pCard->pPixelsBuf2.load())
        return storeCardError(endReaderHold(pCard->mutexPixelsBuf2, pCard->nLocksBuf2));
    return storeCardError(TORMELI_Err_InvalidParameter);
}
