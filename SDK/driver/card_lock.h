// The card lock: an unnamed, re-entrant Windows mutex per card. Exports that take it wait at
// most 1000 ms; a lock that stays busy means "buffer busy" and the export touches nothing.
#pragma once

#include <windows.h>

#include <optional>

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

// The entry tests of an export that works on a card under its lock, in the order they run: a null
// handle gives 5 with no lock taken, a card lock that stays busy the wait's code, and (for the
// exports that send requests) a closed device 3. While code() is 0 the card lock is held, until
// the entry goes out of scope.
class CardEntry {
public:
    enum class Device { MustBeOpen, Any };

    explicit CardEntry(TORMELI_Card* pCard, Device device = Device::MustBeOpen)
    {
        if (!pCard) {
            m_nCode = TORMELI_Err_InvalidParameter;
            return;
        }
        m_lock.emplace(pCard);
        if (!m_lock->held())
            m_nCode = m_lock->code();
        else if (device == Device::MustBeOpen && !isDeviceOpen(pCard))
            m_nCode = TORMELI_Err_NotOpen;
    }

    int code() const { return m_nCode; }

private:
    std::optional<CardLock> m_lock;
    int m_nCode = TORMELI_Err_Success;
};

}  // namespace tormeli
