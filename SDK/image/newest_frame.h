// Holding the card's newest frame for the length of a conversion.
#pragma once

#include <windows.h>

#include "driver/card.h"
#include "tormeli.h"

namespace tormeli {

// Locks the newest frame buffer with TORMELI_LockBuffer and unlocks it with TORMELI_UnlockBuffer
// on every way out, on the same thread. code() is the lock's result (it has stored it); the
// buffer is held only when it is 0.
class NewestFrameHold {
public:
    explicit NewestFrameHold(TORMELI_Card* pCard) : m_pCard(pCard)
    {
        m_nCode = TORMELI_LockBuffer(pCard, &m_pFrame, &m_nSize);
    }
    ~NewestFrameHold()
    {
        if (m_nCode == TORMELI_Err_Success)
            TORMELI_UnlockBuffer(m_pCard, m_pFrame);
    }
    NewestFrameHold(const NewestFrameHold&) = delete;
    NewestFrameHold& operator=(const NewestFrameHold&) = delete;

    int code() const { return m_nCode; }
    const BYTE* frame() const { return static_cast<const BYTE*>(m_pFrame); }
    DWORD size() const { return m_nSize; }

private:
    TORMELI_Card* m_pCard;
    void* m_pFrame = nullptr;
    DWORD m_nSize = 0;
    int m_nCode;
};

}  // namespace tormeli
