// Locking a movable global-memory block for a scope.
#pragma once

#include <windows.h>

namespace tormeli {

// Locks a block for a scope and unlocks it on every way out, so that a call leaves the block's
// lock count as it found it. get() is null when the block could not be locked.
class GlobalLockGuard {
public:
    explicit GlobalLockGuard(HGLOBAL hBlock)
        : m_hBlock(hBlock), m_pData(static_cast<BYTE*>(GlobalLock(hBlock)))
    {
    }
    ~GlobalLockGuard()
    {
        if (m_pData)
            GlobalUnlock(m_hBlock);
    }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;

    BYTE* get() const { return m_pData; }

private:
    HGLOBAL m_hBlock;
    BYTE* m_pData;
};

}  // namespace tormeli
