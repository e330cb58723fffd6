// A simulated card opened through TORMELI_Init and closed through TORMELI_Done, with its decoder
// and frame source at hand, and helpers that look at the card's locks from other threads.
#pragma once

#include <functional>
#include <thread>

#include "decoder.h"
#include "driver/card.h"
#include "frames.h"
#include "support/sim_test.h"
#include "tormeli.h"

// The default configuration record, as TORMELI_DefaultConfig fills it.
TORMELI_Config defaultConfig();

class OpenCardTest : public SimTest {
protected:
    void SetUp() override
    {
        pCard = TORMELI_Init();
        ASSERT_NE(pCard, nullptr) << "TORMELI_Init failed with " << TORMELI_CardLastError();
        simCard.clearLog();
        decoder.clearAccesses();
    }
    void TearDown() override
    {
        if (pCard)
            TORMELI_Done(pCard);
        SimTest::TearDown();
    }

    // Prepares the card for snapshots with a record; fails the test unless it returns 0.
    void prepare(TORMELI_Config config);
    void prepare() { prepare(defaultConfig()); }

    sim::Card& simCard = machine.addCard();
    sim::Decoder& decoder = simCard.component<sim::Decoder>();
    sim::FrameSource& frames = simCard.component<sim::FrameSource>();
    TORMELI_Card* pCard = nullptr;
};

// Runs `fn` on a thread of its own and returns its result.
template <class F>
auto onOtherThread(F fn)
{
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

// True when another thread finds the mutex free (it takes and releases it at once).
bool freeElsewhere(HANDLE hMutex);

// Locks a frame buffer with TORMELI_LockBuffer on a thread of its own; the constructor returns
// once the lock has answered. The hold ends on that thread, nUnlockDelayMs after letGo() (or the
// destructor); finish() waits for the unlock and returns its code.
class ReaderThread {
public:
    explicit ReaderThread(TORMELI_Card* pCard, DWORD nUnlockDelayMs = 0);
    ~ReaderThread();
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    int code() const { return m_nCode; }
    void* buffer() const { return m_pBuffer; }
    void letGo() { SetEvent(m_done); }
    int finish();

private:
    HANDLE m_locked;
    HANDLE m_done;
    int m_nCode = -1;
    int m_nUnlockCode = -1;
    void* m_pBuffer = nullptr;
    std::thread m_thread;
};
