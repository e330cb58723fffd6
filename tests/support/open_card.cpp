/*
 * Gives tests a ready configuration and a view of the card's locks from other threads. A
 * ReaderThread takes a buffer lock, signals m_locked to release its constructor, then holds the
 * lock until letGo sets m_done.
 */
#include "support/open_card.h"

TORMELI_Config defaultConfig()
{
    TORMELI_Config config = {};
    config.nSize = sizeof config;
    config.nInputChannel = 1;
    config.nBrightness = 128;
    config.nContrast = 68;
    config.nSaturation = 64;
    config.fGamma = 1.0f;
    config.wnd60Hz = {sizeof(TORMELI_Window), 0, 720, 720, 0, 480, 480, 0, 0};
    config.wnd50Hz = {sizeof(TORMELI_Window), 0, 720, 720, 0, 576, 576, 0, 0};
    return config;
}

void OpenCardTest::prepare(TORMELI_Config config)
{
    ASSERT_EQ(TORMELI_Prepare(pCard, &config), 0);
    ASSERT_NE(pCard->nFrameSize, 0u);
}

bool freeElsewhere(HANDLE hMutex)
{
    return onOtherThread([hMutex] {
        // The test must run on another thread because a mutex lets its owner in again. An
        // abandoned mutex has been acquired too, so it also needs the release.
        DWORD dwWait = WaitForSingleObject(hMutex, 0);
        if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED)
            return false;
        ReleaseMutex(hMutex);
        return true;
    });
}

ReaderThread::ReaderThread(TORMELI_Card* pCard, DWORD nUnlockDelayMs)
    : m_locked(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_done(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_thread([this, pCard, nUnlockDelayMs] {
          DWORD nSize = 0;
          m_nCode = TORMELI_LockBuffer(pCard, &m_pBuffer, &nSize);
          SetEvent(m_locked);
          WaitForSingleObject(m_done, INFINITE);
          if (m_nCode != 0)
              return;
          if (nUnlockDelayMs)
              Sleep(nUnlockDelayMs);
          m_nUnlockCode = TORMELI_UnlockBuffer(pCard, m_pBuffer);
      })
{
    WaitForSingleObject(m_locked, INFINITE);
}

int ReaderThread::finish()
{
    // Runs again from the destructor: the event stays set and the join is skipped. The result
    // stays -1 if the lock failed.
    letGo();
    if (m_thread.joinable())
        m_thread.join();
    return m_nUnlockCode;
}

ReaderThread::~ReaderThread()
{
    // The thread must end before the events it uses are closed.
    finish();
    CloseHandle(m_locked);
    CloseHandle(m_done);
}
