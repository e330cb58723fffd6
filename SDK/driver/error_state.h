// The two process-wide error values: the card error (a tagTORMELI_Error code) and the system
// error (the last Windows error code the library read). Plain 32-bit values shared by every
// card and thread; each access is one indivisible 32-bit read or write.
#pragma once

#include <windows.h>

#include <atomic>

extern std::atomic<int> nCardLastError;
extern std::atomic<DWORD> nSystemLastError;

namespace tormeli {

// Stores a code as the card error and returns it, so that an export can end with
// `return storeCardError(code);`.
inline int storeCardError(int nCode)
{
    nCardLastError.store(nCode, std::memory_order_relaxed);
    return nCode;
}

inline int cardError() { return nCardLastError.load(std::memory_order_relaxed); }

inline void storeSystemError(DWORD dwError)
{
    nSystemLastError.store(dwError, std::memory_order_relaxed);
}

// Stores the calling thread's last Windows error as the system error.
inline void storeLastSystemError() { storeSystemError(GetLastError()); }

}  // namespace tormeli
