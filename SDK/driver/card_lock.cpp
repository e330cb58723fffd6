#include "driver/card_lock.h"

#include "driver/error_state.h"

namespace tormeli {

MutexHold::MutexHold(HANDLE hMutex, DWORD dwTimeoutMs) : m_hMutex(hMutex)
{
    switch (WaitForSingleObject(hMutex, dwTimeoutMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        m_bHeld = true;
        break;
    case WAIT_TIMEOUT:
        m_nCode = TORMELI_Err_BufferBusy;
        break;
    default:
        storeLastSystemError();
        m_nCode = TORMELI_Err_Failed;
        break;
    }
}

void MutexHold::release()
{
    if (m_bHeld) {
        ReleaseMutex(m_hMutex);
        m_bHeld = false;
    }
}

}  // namespace tormeli
