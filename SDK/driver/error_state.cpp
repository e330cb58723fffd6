#include "driver/error_state.h"

#include "tormeli.h"

// Load values: no call has stored a code yet.
std::atomic<int> nCardLastError{TORMELI_Err_Failed};
std::atomic<DWORD> nSystemLastError{0};

extern "C" int WINAPI TORMELI_CardLastError(void)
{
    return nCardLastError.load(std::memory_order_relaxed);
}

extern "C" DWORD WINAPI TORMELI_SystemLastError(void)
{
    return nSystemLastError.load(std::memory_order_relaxed);
}
