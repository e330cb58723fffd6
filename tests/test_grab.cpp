// Continuous grabbing as applications run it: TORMELI_PrepareGrab, TORMELI_StartGrab, frames
// through the callback on the worker thread, TORMELI_StopGrab; with the simulated grab engine
// writing numbered frames. Threads meet on events and handshakes; the few waits that must let a
// second pass only make a fault visible and never decide a correct result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/grab.h"
#include "frames.h"
#include "grab_engine.h"
#include "support/sim_card_fixture.h"

namespace {

constexpr DWORD kFrameSize = 16400;   // not a multiple of 4096: buffer 2 is not page-aligned
constexpr DWORD kWaitMs = 10000;      // bound of every handshake; reached only on a fault

struct Call {
    int nError;
    void* pFrame;
    DWORD nSize;
    void* pUser;
    DWORD nNumber;     // the frame number stamped into the frame, 0 when not a whole frame
    int nCardError;    // the card error while the callback ran
    bool bAfterStop;   // the call started after TORMELI_StopGrab had returned
};

// The application's side: a callback that records every call, with a hook the test sets before
// the grab starts. The caller value is the recorder itself.
class Recorder {
public:
    static void WINAPI callback(int nError, void* pFrame, DWORD nSize, void* pUser)
    {
        static_cast<Recorder*>(pUser)->record(nError, pFrame, nSize, pUser);
    }

    std::function<void(size_t index, const Call& call)> onCall;

    bool waitFor(size_t count, DWORD timeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_finished >= count; });
    }
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }
    void markStopped(bool bStopped) { m_bStopped = bStopped; }

private:
    void record(int nError, void* pFrame, DWORD nSize, void* pUser)
    {
        Call call{nError, pFrame, nSize, pUser,
                  pFrame ? sim::GrabEngine::inspect(pFrame, nSize) : 0,
                  TORMELI_CardLastError(), m_bStopped.load()};
        size_t index;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
            index = m_calls.size() - 1;
        }
        if (onCall)
            onCall(index, call);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_finished;
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    size_t m_finished = 0;
    std::atomic<bool> m_bStopped{false};
};

TORMELI_Window window(DWORD nWidth, DWORD nHeight)
{
    TORMELI_Window w{};
    w.nSize = sizeof(TORMELI_Window);
    w.nInWidth = w.nOutWidth = nWidth;
    w.nInHeight = w.nOutHeight = nHeight;
    w.bFrame = 1;
    return w;
}

TORMELI_Config grabConfig()
{
    TORMELI_Config config{};
    config.nSize = sizeof(TORMELI_Config);
    config.nBrightness = 128;
    config.nContrast = 68;
    config.nSaturation = 64;
    config.fGamma = 1.0f;
    config.wnd60Hz = window(720, 480);
    config.wnd50Hz = window(720, 576);
    return config;
}

// A card prepared for grabbing, the engine at hand, and a check after every test that the grab
// left no buffer mutex owned, neither by a live thread nor by one that ended.
class GrabTest : public SimCardTest {
protected:
    void SetUp() override
    {
        SimCardTest::SetUp();
        frames.answerFrameSize(kFrameSize);
    }
    void TearDown() override
    {
        if (pCard) {
            if (pCard->bGrabRunning.load())
                stopGrab();
            expectBufferFree(pCard->mutexPixelsBuf1, "buffer 1");
            expectBufferFree(pCard->mutexPixelsBuf2, "buffer 2");
            destroyTestCard(pCard);
            pCard = nullptr;
        }
        SimTest::TearDown();
    }

    static void expectBufferFree(HANDLE hMutex, const char* pszName)
    {
        const DWORD dwWait = WaitForSingleObject(hMutex, 0);
        EXPECT_EQ(dwWait, WAIT_OBJECT_0)
            << pszName << "'s mutex: expected free, got " << dwWait
            << " (258: owned by a thread, 128: left owned by a thread that ended)";
        if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED)
            ReleaseMutex(hMutex);
    }

    void prepare()
    {
        ASSERT_EQ(TORMELI_PrepareGrab(pCard, &config), TORMELI_Err_Success);
        ASSERT_EQ(pCard->nFrameSize, kFrameSize);
    }
    // Frames one at a time: each callback allows the next slot, so the worker always keeps up.
    void lockstep()
    {
        engine.setPace(sim::GrabEngine::Pace::OnRequest);
        recorder.onCall = [this](size_t, const Call&) { engine.allowFrames(1); };
        engine.allowFrames(1);
    }
    int startGrab() { return TORMELI_StartGrab(pCard, &Recorder::callback, &recorder); }
    int stopGrab()
    {
        const int nCode = TORMELI_StopGrab(pCard);
        recorder.markStopped(true);
        return nCode;
    }
    BYTE* buffer(int n) const
    {
        return n == 1 ? pCard->pPixelsBuf1.load() : pCard->pPixelsBuf2.load();
    }
    void expectStopped()
    {
        EXPECT_EQ(pCard->bGrabRunning.load(), 0);
        EXPECT_EQ(pCard->hGrabThread, nullptr);
        EXPECT_EQ(pCard->pfnGrabCallback.load(), nullptr);
        EXPECT_EQ(pCard->pGrabUser.load(), nullptr);
        EXPECT_FALSE(engine.running()) << "the driver still grabs";
    }
    void expectNoCallAfterStop()
    {
        for (const Call& call : recorder.calls())
            EXPECT_FALSE(call.bAfterStop) << "a callback started after TORMELI_StopGrab returned";
    }

    sim::FrameSource& frames = simCard.component<sim::FrameSource>();
    sim::GrabEngine& engine = simCard.component<sim::GrabEngine>();
    TORMELI_Config config = grabConfig();
    Recorder recorder;
};

// Frames alternate buffer 1, 2, 1, ... with the frame size and the caller value; every frame
// comes whole, once, in order.
TEST_F(GrabTest, FramesAlternateBuffersInOrder)
{
    prepare();
    lockstep();
    ASSERT_EQ(startGrab(), TORMELI_Err_Success);
    EXPECT_NE(pCard->hGrabThread, nullptr);
    EXPECT_EQ(pCard->bGrabRunning.load(), 1);
    ASSERT_TRUE(recorder.waitFor(6)) << "expected 6 callbacks, got " << recorder.count();
    ASSERT_EQ(stopGrab(), TORMELI_Err_Success);
    expectStopped();

    const std::vector<Call> calls = recorder.calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("callback " + std::to_string(i));
        EXPECT_EQ(calls[i].nError, 0);
        EXPECT_EQ(calls[i].pFrame, buffer(i % 2 == 0 ? 1 : 2));
        EXPECT_EQ(calls[i].nSize, kFrameSize);
        EXPECT_EQ(calls[i].pUser, &recorder);
        EXPECT_EQ(calls[i].nNumber, DWORD(i + 1)) << "frame numbers must run 1, 2, 3, ...";
        EXPECT_EQ(calls[i].nCardError, 0);
    }
    expectNoCallAfterStop();

    // The driver got both buffers as one region starting at buffer 1, and the handles.
    ASSERT_EQ(simCard.count(sim::START_GRAB), 1);
    const sim::LoggedRequest start = simCard.log(sim::START_GRAB).front();
    EXPECT_EQ(start.outAddress, buffer(1));
    EXPECT_EQ(start.outLength, 2 * kFrameSize);
    EXPECT_EQ(buffer(2), buffer(1) + kFrameSize);
    ASSERT_TRUE(engine.setup().has_value());
    EXPECT_EQ(engine.setup()->buffer1, pCard->mutexPixelsBuf1);
    EXPECT_EQ(engine.setup()->buffer2, pCard->mutexPixelsBuf2);
    EXPECT_EQ(engine.setup()->errorEvent, pCard->eventErrorState);
    EXPECT_EQ(simCard.codes().back(), DWORD(sim::STOP_GRAB));
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Success);
}

// A long run in lockstep: no frame is delivered twice and none is skipped.
TEST_F(GrabTest, LongRunDeliversEveryFrameOnce)
{
    prepare();
    lockstep();
    ASSERT_EQ(startGrab(), TORMELI_Err_Success);
    ASSERT_TRUE(recorder.waitFor(200)) << "expected 200 callbacks, got " << recorder.count();
    ASSERT_EQ(stopGrab(), TORMELI_Err_Success);

    const std::vector<Call> calls = recorder.calls();
    for (size_t i = 0; i < calls.size(); ++i)
        ASSERT_EQ(calls[i].nNumber, DWORD(i + 1)) << "callback " << i;
    expectNoCallAfterStop();
}

// At the signal's own rate the frames come whole, in order, never twice, alternating buffers.
TEST_F(GrabTest, FieldRateFramesComeWholeAndInOrder)
{
    prepare();
    ASSERT_EQ(startGrab(), TORMELI_Err_Success);
    ASSERT_TRUE(recorder.waitFor(8)) << "expected 8 callbacks, got " << recorder.count();
    ASSERT_EQ(stopGrab(), TORMELI_Err_Success);

    const std::vector<Call> calls = recorder.calls();
    DWORD nPrevious = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].pFrame, buffer(i % 2 == 0 ? 1 : 2)) << "callback " << i;
        EXPECT_GT(calls[i].nNumber, nPrevious) << "callback " << i << ": not a new whole frame";
        nPrevious = calls[i].nNumber;
    }
    expectNoCallAfterStop();
}

// A second grab starts on buffers cleared to zero bytes, whatever the first one left in them.
TEST_F(GrabTest, EachStartClearsBothBuffers)
{
    prepare();
    lockstep();
    ASSERT_EQ(startGrab(), TORMELI_Err_Success);
    EXPECT_TRUE(engine.regionWasZeroAtStart());
    ASSERT_TRUE(recorder.waitFor(2));
    ASSERT_EQ(stopGrab(), TORMELI_Err_Success);
    ASSERT_NE(sim::GrabEngine::inspect(buffer(1), kFrameSize), 0u);

    recorder.markStopped(false);
    engine.allowFrames(1);
    ASSERT_EQ(startGrab(), TORMELI_Err_Success);
    EXPECT_TRUE(engine.regionWasZeroAtStart()) << "the second start must clear both buffers";
    ASSERT_EQ(stopGrab(), TORMELI_Err_Success);
}

// A signalled driver error reaches the callback as (code, null, 0, caller value), for the buffer
// of the failed slot; the grab goes on with the other buffer.
TEST_F(GrabTest, DriverErrorsReachTheCallback)
{
    struct Case {
        const char* name;
        DWORD driverCode;
        bool bQueryFails;  // GET_LAST_ERROR itself fails in Windows
        int expected;
    };
    const Case cases[] = {
        {"time-out", 29, false, TORMELI_Err_DeviceTimeout},
        {"other driver code", 7, false, TORMELI_Err_Failed},
        {"query fails in Windows", 29, true, TORMELI_Err_Failed},
    };
    prepare();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder local;
        local.onCall = [&](size_t index, const Call&) {
            if (index == 0)
                engine.failNext(c.driverCode);   // the slot after frame 1
            engine.allowFrames(1);
        };
        engine.setPace(sim::GrabEngine::Pace::OnRequest);
        if (c.bQueryFails)
            simCard.script(sim::GET_LAST_ERROR, sim::Outcome::fail(ERROR_GEN_FAILURE));
        engine.allowFrames(1);
        ASSERT_EQ(TORMELI_StartGrab(pCard, &Recorder::callback, &local), 0);
        ASSERT_TRUE(local.waitFor(3)) << "expected 3 callbacks, got " << local.count();
        EXPECT_EQ(TORMELI_StopGrab(pCard), 0);
        EXPECT_EQ(TORMELI_SystemLastError(), 0u);   // the stop request's

        const std::vector<Call> calls = local.calls();
        EXPECT_EQ(calls[0].pFrame, buffer(1));
        EXPECT_EQ(calls[0].nNumber, 1u);
        EXPECT_EQ(calls[1].nError, c.expected);
        EXPECT_EQ(calls[1].pFrame, nullptr);
        EXPECT_EQ(calls[1].nSize, 0u);
        EXPECT_EQ(calls[1].pUser, &local);
        EXPECT_EQ(calls[1].nCardError, c.expected) << "the card error during the error callback";
        // The failed slot was buffer 2's; the next frame comes in buffer 1.
        EXPECT_EQ(calls[2].nError, 0);
        EXPECT_EQ(calls[2].pFrame, buffer(1));
        EXPECT_EQ(calls[2].nNumber, 2u);
        simCard.driverLastError = 0;
    }
    EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR), 3);
}

// The worker stores the Windows error of a failed query as the system error.
TEST_F(GrabTest, QueryFailureStoresItsSystemError)
{
    prepare();
    lockstep();
    simCard.script(sim::GET_LAST_ERROR, sim::Outcome::fail(ERROR_GEN_FAILURE));
    engine.failNext(29);
    ASSERT_EQ(startGrab(), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.calls()[0].nError, TORMELI_Err_Failed);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_GEN_FAILURE));
    ASSERT_EQ(stopGrab(), 0);
}

// A driver error whose code is 0 repeats the code this worker stored last: 0 after a frame, 9
// after a time-out, never a code another call stored meanwhile. The card error stays as it is.
TEST_F(GrabTest, DriverCodeZeroRepeatsTheWorkersOwnLastCode)
{
    prepare();
    engine.setPace(sim::GrabEngine::Pace::OnRequest);
    ASSERT_EQ(startGrab(), 0);

    engine.allowFrames(1);
    ASSERT_TRUE(recorder.waitFor(1));
    // Another call (here: on no card at all) stores 5 in the process-wide card error.
    ASSERT_EQ(TORMELI_StopGrab(nullptr), TORMELI_Err_InvalidParameter);
    engine.failNext(0);
    engine.allowFrames(1);
    ASSERT_TRUE(recorder.waitFor(2));
    engine.failNext(29);
    engine.allowFrames(1);
    ASSERT_TRUE(recorder.waitFor(3));
    engine.failNext(0);
    engine.allowFrames(1);
    ASSERT_TRUE(recorder.waitFor(4));
    ASSERT_EQ(stopGrab(), 0);

    const std::vector<Call> calls = recorder.calls();
    EXPECT_EQ(calls[1].nError, TORMELI_Err_Success) << "0 after a frame, not the other call's 5";
    EXPECT_EQ(calls[1].pFrame, nullptr);
    EXPECT_EQ(calls[1].nCardError, TORMELI_Err_InvalidParameter) << "code 0 stores nothing";
    EXPECT_EQ(calls[2].nError, TORMELI_Err_DeviceTimeout);
    EXPECT_EQ(calls[3].nError, TORMELI_Err_DeviceTimeout) << "0 after a time-out repeats 9";
    EXPECT_EQ(calls[3].pFrame, nullptr);
}

// An error the driver signals while the error callback runs is not lost: the next buffer
// reports it.
TEST_F(GrabTest, ErrorSignalledDuringTheErrorCallbackIsReported)
{
    prepare();
    engine.setPace(sim::GrabEngine::Pace::OnRequest);
    recorder.onCall = [this](size_t index, const Call& call) {
        if (index == 0)
            engine.failNext(29);
        if (index == 1 && call.nError != 0)
            SetEvent(pCard->eventErrorState);   // the driver signals once more
        engine.allowFrames(1);
    };
    engine.allowFrames(1);
    ASSERT_EQ(startGrab(), 0);
    ASSERT_TRUE(recorder.waitFor(4));
    ASSERT_EQ(stopGrab(), 0);

    const std::vector<Call> calls = recorder.calls();
    EXPECT_EQ(calls[0].nError, 0);
    EXPECT_EQ(calls[1].nError, TORMELI_Err_DeviceTimeout);
    EXPECT_EQ(calls[2].nError, TORMELI_Err_DeviceTimeout)
        << "the error signalled during the callback must be reported with the next buffer";
    EXPECT_EQ(calls[2].pFrame, nullptr);
    EXPECT_EQ(calls[3].nError, 0);
    EXPECT_EQ(calls[3].pFrame, buffer(2));
}

// Without a callback the worker still takes and gives back the buffers and judges errors.
TEST_F(GrabTest, NullCallbackRunsTheGrab)
{
    auto waitForCardError = [](int expected) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (TORMELI_CardLastError() != expected && std::chrono::steady_clock::now() < deadline)
            Sleep(1);
        return TORMELI_CardLastError();
    };
    prepare();
    engine.setPace(sim::GrabEngine::Pace::OnRequest);
    engine.failNext(29);
    engine.allowFrames(1);
    ASSERT_EQ(TORMELI_StartGrab(pCard, nullptr, reinterpret_cast<void*>(0x1234)), 0);
    // A time-out in buffer 1's slot: the worker judges it, then waits for buffer 2.
    EXPECT_EQ(waitForCardError(TORMELI_Err_DeviceTimeout), TORMELI_Err_DeviceTimeout);
    EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR), 1);
    // Frame 1 in buffer 2: the worker takes it (storing 0) and gives it back.
    engine.allowFrames(1);
    EXPECT_EQ(waitForCardError(TORMELI_Err_Success), TORMELI_Err_Success);
    ASSERT_EQ(stopGrab(), 0);
    expectStopped();
}

// A reader holding a buffer on another thread holds the grab up; once it unlocks, buffer 1 comes
// first and the frames go on in order. The hold outlasts the worker's 1000 ms wait.
TEST_F(GrabTest, SlowReaderOnAnotherThreadHoldsUpTheGrab)
{
    prepare();
    engine.setPace(sim::GrabEngine::Pace::OnRequest);
    HANDLE hLocked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hUnlock = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    void* pLocked = nullptr;
    int nLock = -1, nUnlock = -1;

    // Start with no slot allowed: the engine keeps buffer 1, and the reader gets buffer 2.
    recorder.onCall = [this](size_t, const Call&) { engine.allowFrames(1); };
    ASSERT_EQ(startGrab(), 0);
    std::thread reader([&] {
        DWORD nSize = 0;
        nLock = TORMELI_LockBuffer(pCard, &pLocked, &nSize);
        SetEvent(hLocked);
        WaitForSingleObject(hUnlock, INFINITE);
        nUnlock = TORMELI_UnlockBuffer(pCard, pLocked);
    });
    WaitForSingleObject(hLocked, INFINITE);
    ASSERT_EQ(nLock, 0);
    EXPECT_EQ(pLocked, buffer(2));

    engine.allowFrames(1);   // frame 1 into buffer 1; the engine then waits for buffer 2
    Sleep(1300);
    EXPECT_EQ(recorder.count(), 0u) << "no frame may come while the reader holds the grab up";
    SetEvent(hUnlock);
    reader.join();
    EXPECT_EQ(nUnlock, 0);
    ASSERT_TRUE(recorder.waitFor(3));
    ASSERT_EQ(stopGrab(), 0);

    const std::vector<Call> calls = recorder.calls();
    EXPECT_EQ(calls[0].pFrame, buffer(1)) << "buffer 1 first";
    EXPECT_EQ(calls[0].nNumber, 1u);
    EXPECT_EQ(calls[1].pFrame, buffer(2));
    EXPECT_EQ(calls[1].nNumber, 2u);
    CloseHandle(hLocked);
    CloseHandle(hUnlock);
}

// The engine's thread ends in its first slot while it owns buffer 1: the worker gives the
// abandoned mutex back, delivers nothing for it and waits for buffer 1 again; after the stop no
// buffer is left owned (checked at TearDown).
TEST_F(GrabTest, AbandonedBufferIsGivenBackAndWaitedForAgain)
{
    prepare();
    engine.abandonNext();
    lockstep();
    ASSERT_EQ(startGrab(), 0);
    ASSERT_TRUE(recorder.waitFor(2));
    ASSERT_EQ(stopGrab(), 0);

    // Buffer 1 was never written: the first delivery is that buffer with its zero bytes, once
    // its mutex is free again, and only then buffer 2.
    const std::vector<Call> calls = recorder.calls();
    EXPECT_EQ(calls[0].pFrame, buffer(1)) << "the same buffer must be waited for again";
    EXPECT_EQ(calls[0].nError, 0);
    EXPECT_EQ(calls[0].nNumber, 0u) << "the abandoned buffer holds no frame";
    EXPECT_EQ(calls[1].pFrame, buffer(2));
}

// TORMELI_StopGrab while the callback runs returns only after the callback has returned and the
// worker has ended; no other callback follows.
TEST_F(GrabTest, StopWhileTheCallbackRuns)
{
    prepare();
    lockstep();
    HANDLE hEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> nSequence{0};
    std::atomic<int> nCallbackLeft{0}, nStopReturned{0};
    recorder.onCall = [&](size_t index, const Call&) {
        engine.allowFrames(1);
        if (index != 0)
            return;
        SetEvent(hEntered);
        WaitForSingleObject(hRelease, INFINITE);
        nCallbackLeft = ++nSequence;
    };
    ASSERT_EQ(startGrab(), 0);
    ASSERT_EQ(WaitForSingleObject(hEntered, kWaitMs), WAIT_OBJECT_0);

    int nStop = -1;
    std::thread stopper([&] {
        nStop = stopGrab();
        nStopReturned = ++nSequence;
    });
    // A stop that does not wait for the callback would show here.
    Sleep(200);
    EXPECT_EQ(nStopReturned.load(), 0) << "TORMELI_StopGrab returned while the callback ran";
    SetEvent(hRelease);
    stopper.join();

    EXPECT_EQ(nStop, 0);
    EXPECT_LT(nCallbackLeft.load(), nStopReturned.load()) << "the callback must end first";
    EXPECT_EQ(recorder.count(), 1u);
    expectStopped();
    EXPECT_EQ(simCard.count(sim::STOP_GRAB), 1);
    expectNoCallAfterStop();
    CloseHandle(hEntered);
    CloseHandle(hRelease);
}

// A stop request the driver fails: 255, and the grab has stopped all the same.
TEST_F(GrabTest, FailedStopRequestStillStopsTheGrab)
{
    prepare();
    lockstep();
    ASSERT_EQ(startGrab(), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    engine.failNextStop(7);
    EXPECT_EQ(stopGrab(), TORMELI_Err_Failed);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_INTERNAL_ERROR));
    expectStopped();
    EXPECT_EQ(stopGrab(), TORMELI_Err_NoFrame) << "a second stop finds no grab";
    EXPECT_EQ(simCard.count(sim::STOP_GRAB), 1);
}

// Start and stop many times, half of them stopping at once with a frame in flight.
TEST_F(GrabTest, StartAndStopRepeatedly)
{
    prepare();
    engine.setPace(sim::GrabEngine::Pace::AsFastAsItCan);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        Recorder local;
        ASSERT_EQ(TORMELI_StartGrab(pCard, &Recorder::callback, &local), 0);
        if (i % 2 == 0) {
            ASSERT_TRUE(local.waitFor(3));
        }
        ASSERT_EQ(TORMELI_StopGrab(pCard), 0);
        local.markStopped(true);
        expectStopped();
        const std::vector<Call> calls = local.calls();
        for (size_t k = 0; k < calls.size(); ++k) {
            EXPECT_EQ(calls[k].pFrame, buffer(k % 2 == 0 ? 1 : 2));
            EXPECT_EQ(calls[k].pUser, &local);
            EXPECT_NE(calls[k].nNumber, 0u) << "callback " << k << ": not a whole frame";
        }
        expectBufferFree(pCard->mutexPixelsBuf1, "buffer 1");
        expectBufferFree(pCard->mutexPixelsBuf2, "buffer 2");
    }
    EXPECT_EQ(simCard.count(sim::START_GRAB), 30);
    EXPECT_EQ(simCard.count(sim::STOP_GRAB), 30);
    EXPECT_EQ(engine.grabsStarted(), 30);
}

TEST_F(GrabTest, StartRefusals)
{
    EXPECT_EQ(TORMELI_StartGrab(nullptr, &Recorder::callback, &recorder), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);

    // Not prepared: no store, no callback.
    EXPECT_EQ(startGrab(), TORMELI_Err_NotPrepared);
    EXPECT_EQ(pCard->pPixelsAlloc.load(), nullptr);
    EXPECT_EQ(pCard->pfnGrabCallback.load(), nullptr);

    prepare();
    // A running grab is left alone: no second worker, no second start request.
    ASSERT_EQ(startGrab(), 0);
    HANDLE hThread = pCard->hGrabThread;
    EXPECT_EQ(TORMELI_StartGrab(pCard, nullptr, nullptr), TORMELI_Err_BufferBusy);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_BufferBusy);
    EXPECT_EQ(pCard->hGrabThread, hThread);
    EXPECT_EQ(pCard->pfnGrabCallback.load(), &Recorder::callback);
    EXPECT_EQ(pCard->pGrabUser.load(), &recorder);
    EXPECT_EQ(simCard.count(sim::START_GRAB), 1);
    ASSERT_EQ(stopGrab(), 0);

    // A reader on this thread holds buffer 1: the start refuses without touching the buffers.
    void* pLocked = nullptr;
    DWORD nSize = 0;
    ASSERT_EQ(TORMELI_LockBuffer(pCard, &pLocked, &nSize), 0);
    EXPECT_EQ(startGrab(), TORMELI_Err_BufferBusy);
    EXPECT_EQ(simCard.count(sim::START_GRAB), 1);
    EXPECT_EQ(pCard->nLocksBuf1.load(), 1);
    ASSERT_EQ(TORMELI_UnlockBuffer(pCard, pLocked), 0);

    closeDevice();
    EXPECT_EQ(startGrab(), TORMELI_Err_NotOpen);
    EXPECT_EQ(TORMELI_StopGrab(pCard), TORMELI_Err_NotOpen);
}

// Another thread holds buffer 2's mutex: the start waits its 1000 ms and refuses with 8.
TEST_F(GrabTest, SlowStartRefusesABufferHeldByAnotherThread)
{
    prepare();
    {
        OtherThreadHolds holder(pCard->mutexPixelsBuf2);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(startGrab(), TORMELI_Err_BufferBusy);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(ms, 900) << "the wait for buffer 2 should last about 1000 ms";
        EXPECT_LT(ms, 5000);
    }
    EXPECT_EQ(simCard.count(sim::START_GRAB), 0);
    EXPECT_EQ(pCard->bGrabRunning.load(), 0);
}

// A start request the driver fails: 255, no worker, nothing running.
TEST_F(GrabTest, FailedStartRequest)
{
    prepare();
    simCard.script(sim::START_GRAB, sim::Outcome::driverFails(0));
    simCard.driverLastError = 5;
    EXPECT_EQ(startGrab(), TORMELI_Err_Failed);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed);
    EXPECT_EQ(pCard->bGrabRunning.load(), 0);
    EXPECT_EQ(pCard->hGrabThread, nullptr);
    EXPECT_EQ(TORMELI_StopGrab(pCard), TORMELI_Err_NoFrame);
    EXPECT_EQ(simCard.count(sim::STOP_GRAB), 0);
    simCard.driverLastError = 0;
}

TEST_F(GrabTest, StopWithoutAGrab)
{
    EXPECT_EQ(TORMELI_StopGrab(nullptr), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_StopGrab(pCard), TORMELI_Err_NoFrame);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoFrame);
    EXPECT_EQ(simCard.count(sim::STOP_GRAB), 0);
}

// The worker's thread procedure on its own: no card, or a grab that is not running.
TEST_F(GrabTest, WorkerWithoutAGrab)
{
    EXPECT_EQ(noexp_TORMELI_grabThread(nullptr), 5u);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_EQ(noexp_TORMELI_grabThread(pCard), 0u);
    EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR), 0);
    EXPECT_FALSE(tormeli::isGrabWorkerThread(pCard)) << "the thread is no worker once it returned";
}

// From the callback, the calls that stop a grab refuse with 255 and change nothing; starting
// refuses with 8. The grab goes on.
TEST_F(GrabTest, CallsFromTheCallbackRefuse)
{
    prepare();
    lockstep();
    struct Results {
        int nStop = -1, nPrepare = -1, nDone = -1, nStart = -1;
        bool bWorker = false;
    } results;
    recorder.onCall = [&](size_t index, const Call&) {
        if (index == 0) {
            results.bWorker = tormeli::isGrabWorkerThread(pCard);
            results.nStop = TORMELI_StopGrab(pCard);
            TORMELI_Config other = grabConfig();
            results.nPrepare = TORMELI_PrepareGrab(pCard, &other);
            results.nDone = TORMELI_Done(pCard);
            results.nStart = TORMELI_StartGrab(pCard, nullptr, nullptr);
        }
        engine.allowFrames(1);
    };
    const int nPreparesBefore = simCard.count(sim::PREPARE_GRAB);
    ASSERT_EQ(startGrab(), 0);
    EXPECT_FALSE(tormeli::isGrabWorkerThread(pCard));
    ASSERT_TRUE(recorder.waitFor(3)) << "the grab must go on after the refusals";
    EXPECT_TRUE(results.bWorker);
    EXPECT_EQ(results.nStop, TORMELI_Err_Failed);
    EXPECT_EQ(results.nPrepare, TORMELI_Err_Failed);
    EXPECT_EQ(results.nDone, TORMELI_Err_Failed);
    EXPECT_EQ(results.nStart, TORMELI_Err_BufferBusy);
    EXPECT_EQ(simCard.count(sim::STOP_GRAB), 0);
    EXPECT_EQ(simCard.count(sim::PREPARE_GRAB), nPreparesBefore);
    EXPECT_EQ(simCard.count(sim::DONE_CARD), 0);
    EXPECT_EQ(pCard->pGrabUser.load(), &recorder);
    ASSERT_EQ(stopGrab(), 0);
    const std::vector<Call> calls = recorder.calls();
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].nNumber, DWORD(i + 1)) << "callback " << i;
}

// Preparing a grabbing card stops the grab, prepares, and starts it again with the same callback
// and caller value; the frames then come in the new size.
TEST_F(GrabTest, PrepareGrabRestartsARunningGrab)
{
    prepare();
    lockstep();
    ASSERT_EQ(startGrab(), 0);
    ASSERT_TRUE(recorder.waitFor(2));
    simCard.clearLog();

    constexpr DWORD kNewSize = 2 * kFrameSize;
    frames.answerFrameSize(kNewSize);
    ASSERT_EQ(TORMELI_PrepareGrab(pCard, &config), TORMELI_Err_Success);
    engine.allowFrames(1);   // the restarted grab's first slot
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    EXPECT_EQ(pCard->bGrabRunning.load(), 1);
    EXPECT_EQ(pCard->pfnGrabCallback.load(), &Recorder::callback);
    EXPECT_EQ(pCard->pGrabUser.load(), &recorder);
    EXPECT_EQ(engine.grabsStarted(), 2);

    const std::vector<DWORD> codes = simCard.codes();
    auto at = [&](DWORD code) {
        return std::find(codes.begin(), codes.end(), code) - codes.begin();
    };
    EXPECT_LT(at(sim::STOP_GRAB), at(sim::PREPARE_GRAB));
    EXPECT_LT(at(sim::PREPARE_GRAB), at(sim::START_GRAB));
    EXPECT_EQ(simCard.count(sim::START_GRAB), 2);

    ASSERT_TRUE(recorder.waitFor(4));
    ASSERT_EQ(stopGrab(), 0);
    const std::vector<Call> calls = recorder.calls();
    // Frames of the first grab in the old size, then the new grab from frame 1 in buffer 1.
    size_t first = 0;
    while (first < calls.size() && calls[first].nSize == kFrameSize)
        ++first;
    ASSERT_LT(first, calls.size());
    EXPECT_EQ(calls[first].pFrame, buffer(1));
    EXPECT_EQ(calls[first].nSize, kNewSize);
    EXPECT_EQ(calls[first].nNumber, 1u);
    EXPECT_EQ(calls[first].pUser, &recorder);
}

// A preparation that fails leaves a grab that ran stopped, its callback cleared.
TEST_F(GrabTest, FailedPrepareGrabLeavesTheGrabStopped)
{
    struct Case {
        const char* name;
        DWORD nSize;       // the record's size word
        DWORD nFrameSize;  // the driver's answer
        int expected;
    };
    const Case cases[] = {
        {"bad record", 111, kFrameSize, TORMELI_Err_InvalidParameter},
        {"frame size 0: the restart refuses", sizeof(TORMELI_Config), 0, TORMELI_Err_NotPrepared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames.answerFrameSize(kFrameSize);
        prepare();
        engine.setPace(sim::GrabEngine::Pace::AsFastAsItCan);
        Recorder local;
        ASSERT_EQ(TORMELI_StartGrab(pCard, &Recorder::callback, &local), 0);
        const int nStarts = simCard.count(sim::START_GRAB);
        TORMELI_Config record = config;
        record.nSize = c.nSize;
        frames.answerFrameSize(c.nFrameSize);
        EXPECT_EQ(TORMELI_PrepareGrab(pCard, &record), c.expected);
        EXPECT_EQ(TORMELI_CardLastError(), c.expected);
        expectStopped();
        EXPECT_EQ(simCard.count(sim::START_GRAB), nStarts) << "no restart";
        EXPECT_EQ(TORMELI_StopGrab(pCard), TORMELI_Err_NoFrame);
    }
}

// While a grab runs the driver owns both buffers: snapshots and the snapshot preparation refuse
// with 8 and send nothing.
TEST_F(GrabTest, SnapshotCallsRefuseWhileGrabbing)
{
    prepare();
    ASSERT_EQ(startGrab(), 0);
    simCard.clearLog();
    TORMELI_Config record = config;
    EXPECT_EQ(TORMELI_Prepare(pCard, &record), TORMELI_Err_BufferBusy);
    EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_BufferBusy);
    static BYTE page[8192];
    DWORD nFrames = 0, nSlot = 0;
    EXPECT_EQ(TORMELI_ContinuousSnap(pCard, page, sizeof page, 0, 0, &nFrames, &nSlot),
              TORMELI_Err_BufferBusy);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_BufferBusy);
    for (const sim::LoggedRequest& request : simCard.log())
        EXPECT_EQ(request.code, DWORD(sim::GET_LAST_ERROR))
            << "no request expected, got " << std::hex << request.code;
    ASSERT_EQ(stopGrab(), 0);
}

// Closing a grabbing card ends the grab first: the worker has ended and the driver has the stop
// request before the close request; the card error is the stop's.
TEST_F(GrabTest, DoneStopsTheGrabFirst)
{
    for (bool bStopFails : {false, true}) {
        SCOPED_TRACE(bStopFails ? "stop request fails" : "stop request succeeds");
        if (!pCard)
            pCard = makeTestCard(simCard);
        prepare();
        lockstep();
        Recorder local;
        local.onCall = recorder.onCall;
        ASSERT_EQ(TORMELI_StartGrab(pCard, &Recorder::callback, &local), 0);
        ASSERT_TRUE(local.waitFor(1));
        if (bStopFails)
            engine.failNextStop(7);
        simCard.clearLog();
        const size_t nCalls = local.count();
        EXPECT_EQ(TORMELI_Done(pCard), 0);
        pCard = nullptr;
        local.markStopped(true);
        EXPECT_FALSE(engine.running());
        EXPECT_EQ(TORMELI_CardLastError(), bStopFails ? TORMELI_Err_Failed : TORMELI_Err_Success);
        const std::vector<DWORD> codes = simCard.codes();
        ASSERT_GE(codes.size(), 2u);
        EXPECT_EQ(codes[codes.size() - 2], DWORD(sim::STOP_GRAB));
        EXPECT_EQ(codes.back(), DWORD(sim::DONE_CARD));
        EXPECT_EQ(local.count(), nCalls) << "no callback after the card was closed";
    }
}

// A grabbing card whose lock another thread holds: the stop inside TORMELI_Done cannot run, so
// the card stays open, with the grab running, instead of being freed under the driver and worker.
TEST_F(GrabTest, SlowDoneKeepsACardWhoseGrabCannotStop)
{
    prepare();
    lockstep();
    ASSERT_EQ(startGrab(), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    {
        OtherThreadHolds holder(pCard->mutexCard);
        EXPECT_EQ(TORMELI_Done(pCard), TORMELI_Err_BufferBusy);
    }
    EXPECT_EQ(pCard->bGrabRunning.load(), 1);
    EXPECT_EQ(simCard.count(sim::DONE_CARD), 0);
    const size_t nCalls = recorder.count();
    ASSERT_TRUE(recorder.waitFor(nCalls + 1)) << "the grab must go on";
    EXPECT_EQ(stopGrab(), 0);
}

}  // namespace
