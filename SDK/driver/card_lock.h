// The card lock: an unnamed, re-entrant Windows mutex per card. Exports that take it wait at
// most 1000 ms; a lock that stays busy means "buffer busy" and the export touches nothing.
#pragma once

#include <windows.h>

#include "driver/card.h"

namespace tormeli {

constexpr DWORD kLockWaitMs = 1000;

// Owns one taking of a mutex for a scope. The outcome of the wait decides held() and, when the
// mutex was not obtained, code(): 8 for a time-out, 255 for a failed wait (whose Windows error
// has been stored as the system error). An abandoned mutex counts as taken.
class MutexHold {
public:
    MutexHold(HANDLE hMutex, DWORD dwTimeoutMs);
    ~MutexHold() { release(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

    bool held() const { return m_bHeld; }
    int code() const { return m_nCode; }
    // Releases the mutex now; the destructor then does nothing.
    void release();

private:
    HANDLE m_hMutex;
    bool m_bHeld = false;
    int m_nCode = 0;
};

class CardLock : public MutexHold {
public:
    explicit CardLock(TORMELI_Card* pCard) : MutexHold(pCard->mutexCard, kLockWaitMs) {}
};

}  // namespace tormeli
