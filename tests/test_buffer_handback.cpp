// A reader that gives its buffer back while a writer waits for that buffer: the writer must then
// find the buffer free of readers and go ahead, never report it busy. Each round hands the
// buffer back a few milliseconds after the writer was let go, which puts the unlock inside the
// writer's wait most of the time; an unlock that comes earlier must give the same result, so no
// assertion depends on where it lands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "grab_engine.h"
#include "support/open_card.h"

namespace {

constexpr DWORD kFrameSize = 16400;
constexpr int kRounds = 40;
constexpr DWORD kHandBackAfterMs = 10;  // the reader's pause before it unlocks
constexpr DWORD kWaitMs = 10000;        // bound of every handshake; reached only on a fault

// Counts the frames the grab callback receives.
class FrameCounter {
public:
    static void WINAPI callback(int nError, void* pFrame, DWORD, void* pUser)
    {
        if (nError == 0 && pFrame)
            static_cast<FrameCounter*>(pUser)->add();
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nFrames;
    }
    bool waitBeyond(int nFrames)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return m_nFrames > nFrames; });
    }

private:
    void add()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nFrames;
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nFrames = 0;
};

// A card with a frame in its store and prepared for grabbing, so that every writer can run; a
// hook runs inside each capture reset, which the prepare calls send after a running grab has
// stopped and before they wait for the buffers.
class HandBack : public OpenCardTest {
protected:
    void SetUp() override
    {
        OpenCardTest::SetUp();
        if (HasFatalFailure())
            return;
        frames.answerFrameSize(kFrameSize);
        engine.setPace(sim::GrabEngine::Pace::AsFastAsItCan);
        simCard.scriptWhen(
            sim::RESET_CAPTURE,
            [this](const sim::Request&) {
                if (onReset)
                    onReset();
                return false;  // observes only: the reset is answered as usual
            },
            sim::Outcome::answer());
        // The grab engine takes the buffer handles from the logged grab preparation.
        ASSERT_EQ(TORMELI_PrepareGrab(pCard, &config), 0);
        ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    }
    void TearDown() override
    {
        onReset = nullptr;
        if (pCard) {
            EXPECT_EQ(pCard->nLocksBuf1.load(), 0);
            EXPECT_EQ(pCard->nLocksBuf2.load(), 0);
            EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
            EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf2));
        }
        OpenCardTest::TearDown();
    }

    void* newestBuffer() const
    {
        return pCard->nLastBuffer.load() == 1 ? (void*)pCard->pPixelsBuf1.load()
                                              : (void*)pCard->pPixelsBuf2.load();
    }
    // Runs kRounds rounds, each returning the writer's code, and expects 0 from every one.
    static void expectNeverBusy(const char* pszWriter, const std::function<int()>& round)
    {
        int nBusy = 0;
        for (int i = 0; i < kRounds; ++i) {
            SCOPED_TRACE(testing::Message() << pszWriter << ", round " << i);
            const int nCode = round();
            if (nCode == TORMELI_Err_BufferBusy)
                ++nBusy;
            else
                EXPECT_EQ(nCode, 0);
        }
        EXPECT_EQ(nBusy, 0) << pszWriter << " found the buffer busy in " << nBusy << " of "
                            << kRounds << " rounds";
    }

    sim::GrabEngine& engine = simCard.component<sim::GrabEngine>();
    TORMELI_Config config = defaultConfig();
    std::function<void()> onReset;
};

// The snapshot into the reader's buffer: the reader holds the newest buffer, a first snapshot
// fills the other one, and the second waits for the reader's.
TEST_F(HandBack, SnapFrameWritesTheBufferGivenBack)
{
    expectNeverBusy("TORMELI_SnapFrame", [&] {
        ReaderThread reader(pCard, kHandBackAfterMs);
        EXPECT_EQ(reader.code(), 0);
        EXPECT_EQ(TORMELI_SnapFrame(pCard), 0);
        reader.letGo();
        const int nCode = TORMELI_SnapFrame(pCard);
        EXPECT_EQ(reader.finish(), 0);
        if (nCode == 0) {
            EXPECT_EQ(reader.buffer(), newestBuffer()) << "the snapshot filled another buffer";
        }
        return nCode;
    });
}

// Each round's snapshot makes the other buffer the newest, so the reader holds buffer 1 and
// buffer 2 in turn, and the hand-back comes in either of the writer's two waits.
TEST_F(HandBack, PrepareAndStartGrabGoAheadWhenTheReaderGivesBack)
{
    FrameCounter counter;
    struct Case {
        const char* name;
        std::function<void()> before;  // once, before the rounds
        std::function<int()> write;
        std::function<void()> after;   // after a successful write
    };
    const Case cases[] = {
        {"TORMELI_Prepare", [] {}, [&] { return TORMELI_Prepare(pCard, &config); }, [] {}},
        // The driver grabs only after a grab preparation.
        {"TORMELI_StartGrab", [&] { ASSERT_EQ(TORMELI_PrepareGrab(pCard, &config), 0); },
         [&] { return TORMELI_StartGrab(pCard, &FrameCounter::callback, &counter); },
         [&] { EXPECT_EQ(TORMELI_StopGrab(pCard), 0); }},
    };
    for (const Case& c : cases) {
        c.before();
        expectNeverBusy(c.name, [&] {
            EXPECT_EQ(TORMELI_SnapFrame(pCard), 0);
            ReaderThread reader(pCard, kHandBackAfterMs);
            EXPECT_EQ(reader.code(), 0);
            reader.letGo();
            const int nCode = c.write();
            EXPECT_EQ(reader.finish(), 0);
            if (nCode == 0)
                c.after();
            return nCode;
        });
    }
}

// TORMELI_PrepareGrab on a running grab: the reader takes buffer 1 once the grab has stopped
// (inside the capture reset) and gives it back during the preparation's wait. The preparation
// succeeds and the grab goes on delivering frames.
TEST_F(HandBack, PrepareGrabKeepsTheGrabRunning)
{
    FrameCounter counter;
    ASSERT_EQ(TORMELI_StartGrab(pCard, &FrameCounter::callback, &counter), 0);
    ASSERT_TRUE(counter.waitBeyond(0));
    expectNeverBusy("TORMELI_PrepareGrab", [&] {
        std::optional<ReaderThread> reader;
        onReset = [&] {
            reader.emplace(pCard, kHandBackAfterMs);
            reader->letGo();
        };
        const int nCode = TORMELI_PrepareGrab(pCard, &config);
        onReset = nullptr;
        const int nFrames = counter.count();
        EXPECT_TRUE(reader.has_value()) << "no capture reset";
        if (reader) {
            EXPECT_EQ(reader->code(), 0);
            EXPECT_EQ(reader->buffer(), (void*)pCard->pPixelsBuf1.load());
            EXPECT_EQ(reader->finish(), 0);
        }
        if (nCode != 0) {
            // The grab is left stopped; start it again for the next round.
            EXPECT_EQ(pCard->bGrabRunning.load(), 0);
            EXPECT_EQ(TORMELI_StartGrab(pCard, &FrameCounter::callback, &counter), 0);
            return nCode;
        }
        EXPECT_EQ(pCard->bGrabRunning.load(), 1) << "the grab was left stopped";
        EXPECT_TRUE(counter.waitBeyond(nFrames)) << "no frame came after the preparation";
        return nCode;
    });
    EXPECT_EQ(TORMELI_StopGrab(pCard), 0);
}

// An unlock on a thread that holds nothing, over and over while another thread locks and unlocks
// the same buffer: the stray unlocks all return 5 and never cost the holder its own unlock.
TEST_F(HandBack, StrayUnlocksOnAnotherThreadLeaveTheHolderAlone)
{
    ASSERT_EQ(pCard->nLastBuffer.load(), 1);
    void* const pBuffer1 = pCard->pPixelsBuf1.load();
    std::atomic<bool> bStop{false};
    std::atomic<int> nStrays{0}, nStraysPaired{0};
    std::thread stray([&] {
        while (!bStop.load()) {
            if (TORMELI_UnlockBuffer(pCard, pBuffer1) != TORMELI_Err_InvalidParameter)
                ++nStraysPaired;
            ++nStrays;
        }
    });
    int nLockFailures = 0, nUnlockFailures = 0, nBuffer1 = 0;
    for (int i = 0; i < 20 * kRounds; ++i) {
        void* pBuffer = nullptr;
        DWORD nSize = 0;
        if (TORMELI_LockBuffer(pCard, &pBuffer, &nSize) != 0) {
            ++nLockFailures;
            continue;
        }
        nBuffer1 += pBuffer == pBuffer1;
        if (TORMELI_UnlockBuffer(pCard, pBuffer) != 0)
            ++nUnlockFailures;
    }
    bStop = true;
    stray.join();
    EXPECT_EQ(nLockFailures, 0);
    EXPECT_EQ(nUnlockFailures, 0) << "the holder's unlock was refused";
    EXPECT_EQ(nStraysPaired, 0) << "an unlock on a thread that held nothing succeeded";
    EXPECT_GT(nBuffer1, 0);
    EXPECT_GT(nStrays.load(), 0);
}

}  // namespace
