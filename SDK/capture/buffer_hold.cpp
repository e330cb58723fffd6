/*
 * Takes the two buffer mutexes in a fixed order and reduces each wait result and reader count to
 * one code.
 */
#include "capture/buffer_hold.h"

namespace tormeli {

namespace {

int holdCode(const MutexHold& hold, const std::atomic<LONG>& nLocks)
{
    if (!hold.held())
        return hold.code();
    return nLocks.load() != 0 ? TORMELI_Err_BufferBusy : TORMELI_Err_Success;
}

}  // namespace

BothBuffersHold::BothBuffersHold(TORMELI_Card* pCard)
    : m_hold1(pCard->mutexPixelsBuf1, kLockWaitMs)
{
    m_nCode = holdCode(m_hold1, pCard->nLocksBuf1);
    // Leaves m_hold2 empty, which is why release() tests it before use.
    if (m_nCode != TORMELI_Err_Success)
        return;
    m_hold2.emplace(pCard->mutexPixelsBuf2, kLockWaitMs);
    m_nCode = holdCode(*m_hold2, pCard->nLocksBuf2);
}

void BothBuffersHold::release()
{
    m_hold1.release();
    if (m_hold2)
        m_hold2->release();
}

}  // namespace tormeli
