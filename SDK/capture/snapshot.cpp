// TORMELI_SnapFrame: one frame by DMA into buffer 1 and buffer 2 in turn.
#include "capture/frame_store.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "driver/requests.h"

namespace {

// Runs on every way out of a transfer: the snapshot's buffer becomes the newest (also when the
// transfer failed), then its mutex is released, before the code is stored.
class NewestOnExit {
public:
    NewestOnExit(TORMELI_Card* pCard, LONG nBuffer, tormeli::MutexHold& hold)
        : m_pCard(pCard), m_nBuffer(nBuffer), m_hold(hold)
    {
    }
    ~NewestOnExit()
    {
        m_pCard->nLastBuffer.exchange(m_nBuffer);
        m_hold.release();
    }
    NewestOnExit(const NewestOnExit&) = delete;
    NewestOnExit& operator=(const NewestOnExit&) = delete;

private:
    TORMELI_Card* m_pCard;
    LONG m_nBuffer;
    tormeli::MutexHold& m_hold;
};

// The transfer into buffer n, with its mutex held. Returns 0 or 255.
int transferFrame(TORMELI_Card* pCard, BYTE* pBuffer)
{
    using namespace tormeli;
    // Both run for their effect only: the detection refreshes the card's standard and field
    // rate, which pick the window the frame is read with.
    TORMELI_IsVideoSource(pCard);
    TORMELI_getVideoStandard(pCard, nullptr, nullptr);

    RequestOutcome outcome =
        sendRequest(pCard->hDevice, TORMELI_SNAP_FRAME, nullptr, 0, pBuffer, pCard->nFrameSize);
    return judgeTransfer(pCard->hDevice, outcome);
}

}  // namespace

extern "C" int WINAPI TORMELI_SnapFrame(HTORMELI pCard)
{
    using namespace tormeli;
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    if (int nCode = acquisitionRefusal(pCard))
        return storeCardError(nCode);

    const LONG nBuffer = pCard->nLastBuffer.load() == 1 ? 2 : 1;
    if (int nCode = allocateFrameStore(pCard))
        return storeCardError(nCode);
    HANDLE hMutex = nBuffer == 1 ? pCard->mutexPixelsBuf1 : pCard->mutexPixelsBuf2;
    const std::atomic<LONG>& nLocks = nBuffer == 1 ? pCard->nLocksBuf1 : pCard->nLocksBuf2;
    BYTE* pBuffer = nBuffer == 1 ? pCard->pPixelsBuf1.load() : pCard->pPixelsBuf2.load();

    int nCode;
    {
        MutexHold hold(hMutex, kLockWaitMs);
        if (!hold.held() && hold.code() == TORMELI_Err_BufferBusy)
            return storeCardError(TORMELI_Err_BufferBusy);
        // A reader holds the buffer; on the reader's own thread the wait succeeds at once.
        if (nLocks.load() != 0) {
            hold.release();
            return storeCardError(TORMELI_Err_BufferBusy);
        }
        if (!hold.held())
            return storeCardError(hold.code());

        NewestOnExit newest(pCard, nBuffer, hold);
        nCode = transferFrame(pCard, pBuffer);
    }
    return storeCardError(nCode);
}
