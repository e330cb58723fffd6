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
#include "support/dib_helpers.h"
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
    void stopWhileTheCallbackIsHeld(DWORD nHoldMs);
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

// A driver that signalled the error event after the last poll of an earlier grab's worker left
// it set: the start resets it, so the first callback is frame 1 and no error.
TEST_F(GrabTest, StartResetsTheErrorEvent)
{
    prepare();
    lockstep();
    ASSERT_TRUE(SetEvent(pCard->eventErrorState));
    ASSERT_EQ(startGrab(), TORMELI_Err_Success);
    ASSERT_TRUE(recorder.waitFor(2)) << "expected 2 callbacks, got " << recorder.count();
    ASSERT_EQ(stopGrab(), TORMELI_Err_Success);

    const std::vector<Call> calls = recorder.calls();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("callback " + std::to_string(i));
        EXPECT_EQ(calls[i].nError, 0);
        EXPECT_EQ(calls[i].pFrame, buffer(i == 0 ? 1 : 2));
        EXPECT_EQ(calls[i].nNumber, DWORD(i + 1));
    }
    EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR), 0) << "no error was reported";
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
        ASSERT_EQ(TORMELI_StartGrab(pCard, &Recorder::callback, &local), 0);
        engine.allowFrames(1);  // now, so that the worker's codes come after the start's 0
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

// Without a callback the worker still takes and gives back the buffers and judges errors. The
// slots are allowed only once the start has returned, so that the worker's codes come after the
// start's own 0.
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
    ASSERT_EQ(TORMELI_StartGrab(pCard, nullptr, reinterpret_cast<void*>(0x1234)), 0);
    // A time-out in buffer 1's slot: the worker judges it, gives buffer 1 back and waits for
    // buffer 2, which the engine keeps until its next slot; so the 9 stands.
    engine.allowFrames(1);
    EXPECT_EQ(waitForCardError(TORMELI_Err_DeviceTimeout), TORMELI_Err_DeviceTimeout);
    EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR), 1);
    // Frame 1 in buffer 2: the worker takes it (storing 0) while the engine keeps buffer 1.
    engine.allowFrames(1);
    EXPECT_EQ(waitForCardError(TORMELI_Err_Success), TORMELI_Err_Success);
    // Frame 2 in buffer 1: the engine hands it over once it has taken buffer 2 back from the
    // worker.
    engine.allowFrames(1);
    ASSERT_TRUE(engine.waitForFrames(2, kWaitMs)) << "frames written: " << engine.framesWritten();
    EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR), 1);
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

// The driver's DMA thread ends while it owns a buffer, in the first slot or after frame 1. The
// worker reports the abandoned buffer once as a failed acquisition, (255, null, 0, caller value)
// with the card error 255, and delivers nothing after it, least of all the buffers' old contents
// as new frames. The stop ends the grab as usual and leaves no buffer owned (checked at
// TearDown); a new start grabs again from frame 1.
TEST_F(GrabTest, AbandonedBufferEndsTheDeliveriesUntilARestart)
{
    struct Case {
        const char* name;
        size_t nFrames;  // frames delivered before the DMA thread ends
    };
    const Case cases[] = {{"in the first slot", 0}, {"after frame 1", 1}};
    prepare();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.setPace(sim::GrabEngine::Pace::OnRequest);
        Recorder local;
        local.onCall = [&](size_t index, const Call&) {
            if (index + 1 == c.nFrames)
                engine.abandonNext();  // the slot after this frame
            engine.allowFrames(1);
        };
        if (c.nFrames == 0)
            engine.abandonNext();
        ASSERT_EQ(TORMELI_StartGrab(pCard, &Recorder::callback, &local), 0);
        engine.allowFrames(1);  // now, so that the worker's codes come after the start's 0
        ASSERT_TRUE(local.waitFor(c.nFrames + 1)) << "expected " << c.nFrames + 1
                                                  << " callbacks, got " << local.count();
        // Nobody owns the buffers any more: a worker that went on taking them would call back
        // about once a millisecond from here on.
        EXPECT_FALSE(local.waitFor(c.nFrames + 2, 100))
            << "callbacks after the abandoned buffer: " << local.count() - (c.nFrames + 1);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed);
        ASSERT_EQ(TORMELI_StopGrab(pCard), 0);
        local.markStopped(true);
        expectStopped();

        const std::vector<Call> calls = local.calls();
        ASSERT_EQ(calls.size(), c.nFrames + 1);
        for (size_t i = 0; i < c.nFrames; ++i) {
            EXPECT_EQ(calls[i].nError, 0);
            EXPECT_EQ(calls[i].nNumber, DWORD(i + 1));
        }
        const Call& report = calls[c.nFrames];
        EXPECT_EQ(report.nError, TORMELI_Err_Failed);
        EXPECT_EQ(report.pFrame, nullptr);
        EXPECT_EQ(report.nSize, 0u);
        EXPECT_EQ(report.pUser, &local);
        EXPECT_EQ(report.nCardError, TORMELI_Err_Failed) << "the card error during the report";
        EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR), 0) << "no driver error was signalled";

        // Started again, the grab delivers from frame 1 in buffer 1.
        Recorder again;
        again.onCall = [this](size_t, const Call&) { engine.allowFrames(1); };
        engine.allowFrames(1);
        ASSERT_EQ(TORMELI_StartGrab(pCard, &Recorder::callback, &again), 0);
        ASSERT_TRUE(again.waitFor(2)) << "expected 2 callbacks, got " << again.count();
        ASSERT_EQ(TORMELI_StopGrab(pCard), 0);
        const std::vector<Call> restarted = again.calls();
        for (size_t i = 0; i < restarted.size(); ++i) {
            EXPECT_EQ(restarted[i].nError, 0) << "callback " << i << " after the restart";
            EXPECT_EQ(restarted[i].pFrame, buffer(i % 2 == 0 ? 1 : 2));
            EXPECT_EQ(restarted[i].nNumber, DWORD(i + 1));
        }
    }
}

// TORMELI_StopGrab while the callback runs returns only after the callback has returned and the
// worker has ended; no other callback follows. The callback is held for nHoldMs from the moment
// the stop waits for the worker (it has cleared the running flag), then released.
void GrabTest::stopWhileTheCallbackIsHeld(DWORD nHoldMs)
{
    prepare();
    lockstep();
    HANDLE hEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hStopReturned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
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
        SetEvent(hStopReturned);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (pCard->bGrabRunning.load() && std::chrono::steady_clock::now() < deadline)
        Sleep(1);
    EXPECT_EQ(pCard->bGrabRunning.load(), 0) << "the stop did not begin";
    // A stop that does not wait for the callback, or stops waiting after a while, returns here.
    EXPECT_EQ(WaitForSingleObject(hStopReturned, nHoldMs), DWORD(WAIT_TIMEOUT))
        << "TORMELI_StopGrab returned while the callback ran";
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
    CloseHandle(hStopReturned);
}

TEST_F(GrabTest, StopWhileTheCallbackRuns)
{
    stopWhileTheCallbackIsHeld(200);
}

// The stop's wait for the worker has no time limit: a callback held for longer than a second is
// still waited for.
TEST_F(GrabTest, SlowStopWaitsForACallbackHeldLongerThanASecond)
{
    stopWhileTheCallbackIsHeld(2500);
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

// The callback and the caller value that a stop clears, seen by a callback that tolerates any
// caller value.
void* const kCallerValue = reinterpret_cast<void*>(0x5EED1234);
std::atomic<int> g_nValueCalls{0};
std::atomic<int> g_nWrongValues{0};
HANDLE g_hValueCalled = nullptr;  // auto-reset: set by every call

void WINAPI checkCallerValue(int, void*, DWORD, void* pUser)
{
    if (pUser != kCallerValue)
        ++g_nWrongValues;
    ++g_nValueCalls;
    SetEvent(g_hValueCalled);
}

// Stops that land anywhere in the worker's round, many times over, while frames come as fast as
// the worker takes them: every call gets the caller value given with its callback, never the one
// the stop has cleared.
TEST_F(GrabTest, EveryCallGetsTheCallerValueGivenWithItsCallback)
{
    prepare();
    engine.setPace(sim::GrabEngine::Pace::AsFastAsItCan);
    g_nValueCalls = 0;
    g_nWrongValues = 0;
    g_hValueCalled = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        ResetEvent(g_hValueCalled);
        ASSERT_EQ(TORMELI_StartGrab(pCard, &checkCallerValue, kCallerValue), 0);
        ASSERT_EQ(WaitForSingleObject(g_hValueCalled, kWaitMs), WAIT_OBJECT_0);
        // Frames keep coming; the pause only moves the stop to another point of the round.
        Sleep(DWORD(i % 4));
        ASSERT_EQ(TORMELI_StopGrab(pCard), 0);
    }
    EXPECT_EQ(g_nWrongValues.load(), 0) << "calls with another caller value, of "
                                        << g_nValueCalls.load();
    CloseHandle(g_hValueCalled);
    g_hValueCalled = nullptr;
}

// From the callback, the buffer calls and the DIB calls work on the delivered frame: the lock
// hands out the callback's own buffer (the driver holds the other one), the unlock ends only the
// reader's hold, and both DIBs hold the frame's picture. None of them takes the card lock, so
// they work the same while a stop on another thread holds it and waits for the worker.
TEST_F(GrabTest, CallbackReadsItsFrameThroughTheBufferAndDibCalls)
{
    struct Results {
        int nLock = -1, nUnlock = -1, nGetDib = -1, nConvert = -1;
        void* pLocked = nullptr;
        DWORD nLockedSize = 0;
        LONG nHolds = -1;           // reader holds while the lock's hold was open
        std::vector<BYTE> frame;    // a copy of the delivered frame
        HGLOBAL hGot = nullptr, hConverted = nullptr;
    };
    prepare();
    for (bool bWhileStopping : {false, true}) {
        SCOPED_TRACE(bWhileStopping ? "while a stop waits for the worker" : "while grabbing");
        HANDLE hEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE hStopping = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Results r;
        Recorder local;
        local.onCall = [&](size_t index, const Call& call) {
            if (index == 0) {
                SetEvent(hEntered);
                if (bWhileStopping) {
                    // The stop clears the running flag holding the card lock, then waits.
                    WaitForSingleObject(hStopping, kWaitMs);
                    const auto deadline = std::chrono::steady_clock::now() +
                                          std::chrono::milliseconds(kWaitMs);
                    while (pCard->bGrabRunning.load() && std::chrono::steady_clock::now() < deadline)
                        Sleep(1);
                }
                const BYTE* pBytes = static_cast<const BYTE*>(call.pFrame);
                r.frame.assign(pBytes, pBytes + call.nSize);
                r.nLock = TORMELI_LockBuffer(pCard, &r.pLocked, &r.nLockedSize);
                r.nHolds = pCard->nLocksBuf1.load() + pCard->nLocksBuf2.load();
                if (r.nLock == 0)
                    r.nUnlock = TORMELI_UnlockBuffer(pCard, r.pLocked);
                r.nGetDib = TORMELI_GetDIB(pCard, &r.hGot);
                r.nConvert = TORMELI_ConvertPixels2DIB(pCard, call.pFrame, call.nSize,
                                                       &r.hConverted);
            }
            engine.allowFrames(1);
        };
        engine.setPace(sim::GrabEngine::Pace::OnRequest);
        engine.allowFrames(1);
        ASSERT_EQ(TORMELI_StartGrab(pCard, &Recorder::callback, &local), 0);
        if (bWhileStopping) {
            ASSERT_EQ(WaitForSingleObject(hEntered, kWaitMs), WAIT_OBJECT_0);
            int nStop = -1;
            std::thread stopper([&] {
                SetEvent(hStopping);
                nStop = TORMELI_StopGrab(pCard);
            });
            stopper.join();
            EXPECT_EQ(nStop, 0);
            EXPECT_EQ(local.count(), 1u);
        } else {
            ASSERT_TRUE(local.waitFor(3)) << "the grab must go on; callbacks: " << local.count();
            ASSERT_EQ(TORMELI_StopGrab(pCard), 0);
        }
        local.markStopped(true);
        CloseHandle(hEntered);
        CloseHandle(hStopping);

        const std::vector<Call> calls = local.calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].pFrame, buffer(i % 2 == 0 ? 1 : 2)) << "callback " << i;
            EXPECT_EQ(calls[i].nNumber, DWORD(i + 1)) << "callback " << i;
        }
        EXPECT_EQ(r.nLock, 0);
        EXPECT_EQ(r.pLocked, buffer(1)) << "the lock must hand out the callback's own buffer";
        EXPECT_EQ(r.nLockedSize, kFrameSize);
        EXPECT_EQ(r.nHolds, 1);
        EXPECT_EQ(r.nUnlock, 0);
        EXPECT_EQ(pCard->nLocksBuf1.load(), 0);
        EXPECT_EQ(pCard->nLocksBuf2.load(), 0);
        EXPECT_EQ(r.nGetDib, 0);
        EXPECT_EQ(r.nConvert, 0);
        ASSERT_EQ(sim::GrabEngine::inspect(r.frame.data(), DWORD(r.frame.size())), 1u);

        // The frame's picture: its copy, converted outside the callback.
        HGLOBAL hExpected = nullptr;
        ASSERT_EQ(TORMELI_ConvertPixels2DIB(pCard, r.frame.data(), DWORD(r.frame.size()),
                                            &hExpected),
                  0);
        const std::vector<BYTE> expected = dibtest::blockBytes(hExpected);
        const std::vector<BYTE> empty(r.frame.size(), 0);
        HGLOBAL hEmpty = nullptr;
        ASSERT_EQ(TORMELI_ConvertPixels2DIB(pCard, empty.data(), DWORD(empty.size()), &hEmpty), 0);
        EXPECT_TRUE(dibtest::blockBytes(hEmpty) != expected) << "frame 1 looks like no frame";
        EXPECT_TRUE(r.hGot && dibtest::blockBytes(r.hGot) == expected) << "TORMELI_GetDIB's picture";
        EXPECT_TRUE(r.hConverted && dibtest::blockBytes(r.hConverted) == expected)
            << "TORMELI_ConvertPixels2DIB's picture";
        for (HGLOBAL h : {hExpected, hEmpty, r.hGot, r.hConverted}) {
            if (h)
                GlobalFree(h);
        }
    }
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
    // A running grab is left alone: no second worker, no second start request. No frame comes
    // until the checks are done, as every frame stores 0 as the card error.
    engine.setPace(sim::GrabEngine::Pace::OnRequest);
    ASSERT_EQ(startGrab(), 0);
    HANDLE hThread = pCard->hGrabThread;
    EXPECT_EQ(TORMELI_StartGrab(pCard, nullptr, nullptr), TORMELI_Err_BufferBusy);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_BufferBusy);
    EXPECT_EQ(pCard->hGrabThread, hThread);
    EXPECT_EQ(pCard->pfnGrabCallback.load(), &Recorder::callback);
    EXPECT_EQ(pCard->pGrabUser.load(), &recorder);
    EXPECT_EQ(simCard.count(sim::START_GRAB), 1);
    engine.allowFrames(1);  // the worker's wait for buffer 1 ends at once, not after 1000 ms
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
    // The first grab's frames kept coming until the stop inside the preparation, which waited
    // for its worker: its calls are all recorded by now.
    const size_t nOldCalls = recorder.count();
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

    ASSERT_TRUE(recorder.waitFor(nOldCalls + 2)) << "callbacks: " << recorder.count();
    ASSERT_EQ(stopGrab(), 0);
    const std::vector<Call> calls = recorder.calls();
    // Frames of the first grab in the old size, then the new grab from frame 1 in buffer 1.
    for (size_t i = 0; i < nOldCalls; ++i)
        EXPECT_EQ(calls[i].nSize, kFrameSize) << "callback " << i;
    const size_t first = nOldCalls;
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
// with 8 and send nothing. No frame slot is allowed, so that the worker, which stores 0 for every
// frame, leaves the card error alone.
TEST_F(GrabTest, SnapshotCallsRefuseWhileGrabbing)
{
    prepare();
    engine.setPace(sim::GrabEngine::Pace::OnRequest);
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
    engine.allowFrames(1);  // the worker's wait for buffer 1 ends at once, not after 1000 ms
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
        // Frames keep coming until the stop inside TORMELI_Done: a callback may start until
        // then, but none once it has returned.
        EXPECT_EQ(TORMELI_Done(pCard), 0);
        pCard = nullptr;
        local.markStopped(true);
        EXPECT_FALSE(engine.running());
        EXPECT_EQ(TORMELI_CardLastError(), bStopFails ? TORMELI_Err_Failed : TORMELI_Err_Success);
        const std::vector<DWORD> codes = simCard.codes();
        ASSERT_GE(codes.size(), 2u);
        EXPECT_EQ(codes[codes.size() - 2], DWORD(sim::STOP_GRAB));
        EXPECT_EQ(codes.back(), DWORD(sim::DONE_CARD));
        for (const Call& call : local.calls())
            EXPECT_FALSE(call.bAfterStop) << "a callback started after the card was closed";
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
