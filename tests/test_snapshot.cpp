// Snapshots into the frame store, and readers locking its buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/open_card.h"
#include "support/sim_card_fixture.h"

namespace {

using Snapshot = OpenCardTest;
using BufferLock = OpenCardTest;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Locked {
    int nCode = -1;
    void* pBuffer = nullptr;
    DWORD nSize = 0;
};

Locked lockBuffer(TORMELI_Card* pCard)
{
    Locked l;
    l.nCode = TORMELI_LockBuffer(pCard, &l.pBuffer, &l.nSize);
    return l;
}

// Takes a mutex on a thread that then ends without releasing it.
void abandon(HANDLE hMutex)
{
    std::thread([hMutex] { WaitForSingleObject(hMutex, INFINITE); }).join();
}

}  // namespace

TEST_F(Snapshot, RefusedBeforeAnythingIsSent)
{
    EXPECT_EQ(TORMELI_SnapFrame(nullptr), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_NotPrepared);
    EXPECT_EQ(pCard->pPixelsAlloc.load(), nullptr);

    prepare();
    simCard.clearLog();
    pCard->bGrabRunning = 1;
    EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_BufferBusy);
    pCard->bGrabRunning = 0;
    HANDLE hDevice = pCard->hDevice;
    pCard->hDevice = INVALID_HANDLE_VALUE;
    EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_NotOpen);
    pCard->hDevice = hDevice;

    EXPECT_TRUE(simCard.codes().empty());
    EXPECT_EQ(pCard->pPixelsAlloc.load(), nullptr);
    EXPECT_EQ(pCard->nLastBuffer.load(), 0);
    EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
}

// The first snapshot makes the store; snapshots then fill buffer 1, 2, 1, each with its whole
// size, after the signal test and the standard detection.
TEST_F(Snapshot, AlternatesBuffersOfTheStore)
{
    prepare();
    const DWORD nFrameSize = pCard->nFrameSize;
    simCard.clearLog();
    for (LONG nExpected : {1, 2, 1}) {
        SCOPED_TRACE(nExpected);
        ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
        EXPECT_EQ(TORMELI_CardLastError(), 0);
        EXPECT_EQ(pCard->nLastBuffer.load(), nExpected);
        const sim::LoggedRequest snap = simCard.log(sim::SNAP_FRAME).back();
        EXPECT_EQ(snap.outAddress, nExpected == 1 ? pCard->pPixelsBuf1.load()
                                                  : pCard->pPixelsBuf2.load());
        EXPECT_EQ(snap.outLength, nFrameSize);
    }
    BYTE* pAlloc = pCard->pPixelsAlloc.load();
    BYTE* pBuf1 = pCard->pPixelsBuf1.load();
    EXPECT_EQ(uintptr_t(pBuf1) % 4096, 0u);
    EXPECT_LT(pBuf1 - pAlloc, 4096);
    EXPECT_EQ(pCard->pPixelsBuf2.load(), pBuf1 + nFrameSize);
    EXPECT_EQ(pCard->pPixelsBuf2Base.load(), pBuf1 + nFrameSize);

    const std::vector<sim::LoggedRequest> log = simCard.log();
    ASSERT_EQ(log.size(), 12u);
    EXPECT_EQ(log[0].code, sim::READ_I2C);  // the signal test: register 31
    EXPECT_EQ(log[0].inWord(0), 31u);
    EXPECT_EQ(log[1].inWord(0), 30u);       // the detection: 30, then 31
    EXPECT_EQ(log[2].inWord(0), 31u);
    EXPECT_EQ(log[3].code, sim::SNAP_FRAME);
}

// A failed transfer still makes its buffer the newest; only a failure the driver reports as 0
// counts as success. Snapshots map no driver code.
TEST_F(Snapshot, TransferFailures)
{
    prepare();
    struct Case {
        const char* what;
        DWORD driverCode;
        DWORD winError;
        int nCode;
    };
    const Case cases[] = {
        {"driver code 7", 7, ERROR_INTERNAL_ERROR, TORMELI_Err_Failed},
        {"driver code 21", 21, ERROR_INTERNAL_ERROR, TORMELI_Err_Failed},
        {"driver code 0", 0, ERROR_INTERNAL_ERROR, TORMELI_Err_Success},
        {"error 0 and driver code 29", 29, 0, TORMELI_Err_Failed},
        {"Windows failure", 0, ERROR_GEN_FAILURE, TORMELI_Err_Failed},
    };
    LONG nBuffer = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frames.failSnaps(c.driverCode, 1, c.winError);
        const int nQueries = simCard.count(sim::GET_LAST_ERROR);
        EXPECT_EQ(TORMELI_SnapFrame(pCard), c.nCode);
        EXPECT_EQ(TORMELI_CardLastError(), c.nCode);
        nBuffer = nBuffer == 1 ? 2 : 1;
        EXPECT_EQ(pCard->nLastBuffer.load(), nBuffer);
        EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR) - nQueries,
                  c.winError == ERROR_GEN_FAILURE ? 0 : 1);
        EXPECT_EQ(TORMELI_SystemLastError(), c.winError == ERROR_GEN_FAILURE ? c.winError : 0u);
        EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
        EXPECT_TRUE(freeElsewhere(nBuffer == 1 ? pCard->mutexPixelsBuf1 : pCard->mutexPixelsBuf2));
    }
}

TEST_F(Snapshot, WithoutASignalTheTransferStillRuns)
{
    prepare();
    decoder.setSignalAll({false, 0, true});
    EXPECT_EQ(TORMELI_SnapFrame(pCard), 0);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    EXPECT_EQ(simCard.count(sim::SNAP_FRAME), 1);
    const BYTE* pFrame = pCard->pPixelsBuf1.load();
    EXPECT_EQ(pFrame[0], sim::Scene::kBlack.cb);
    EXPECT_EQ(pFrame[1], sim::Scene::kBlack.y);
}

// A store that cannot be made: its size overflows 32 bits, or the allocation fails. Nothing is
// sent, no store is left, and the card lock is free.
TEST_F(Snapshot, StoreThatCannotBeAllocated)
{
    for (DWORD nFrameSize : {0x80000000u, 0xFFFFFFFFu, 0x7FF00000u}) {
        SCOPED_TRACE(nFrameSize);
        frames.answerFrameSize(nFrameSize);
        prepare();
        simCard.clearLog();
        EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_NoMemory);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoMemory);
        EXPECT_EQ(pCard->pPixelsAlloc.load(), nullptr);
        EXPECT_EQ(pCard->pPixelsBuf2Base.load(), nullptr);
        EXPECT_EQ(pCard->nLastBuffer.load(), 0);
        EXPECT_TRUE(simCard.codes().empty());
        EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
    }
}

// One snapshot, a reader holding buffer 1, a second snapshot into buffer 2: the third targets
// the reader's buffer and is refused at once on the reader's thread and after the wait on another.
TEST_F(Snapshot, AReaderHoldsItsBufferAgainstSnapshots)
{
    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    Locked l = lockBuffer(pCard);
    ASSERT_EQ(l.nCode, 0);
    ASSERT_EQ(l.pBuffer, pCard->pPixelsBuf1.load());
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    ASSERT_EQ(pCard->nLastBuffer.load(), 2);
    const int nSnaps = simCard.count(sim::SNAP_FRAME);

    auto start = Clock::now();
    EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_BufferBusy);
    EXPECT_LT(msSince(start), 900);
    EXPECT_EQ(pCard->nLocksBuf1.load(), 1);
    EXPECT_EQ(pCard->nLastBuffer.load(), 2);
    EXPECT_FALSE(freeElsewhere(pCard->mutexPixelsBuf1));

    start = Clock::now();
    EXPECT_EQ(onOtherThread([this] { return TORMELI_SnapFrame(pCard); }), TORMELI_Err_BufferBusy);
    const long long ms = msSince(start);
    EXPECT_GE(ms, 950);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(pCard->nLastBuffer.load(), 2);
    EXPECT_EQ(simCard.count(sim::SNAP_FRAME), nSnaps);

    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, l.pBuffer), 0);
    EXPECT_EQ(TORMELI_SnapFrame(pCard), 0);
    EXPECT_EQ(pCard->nLastBuffer.load(), 1);
}

// While the driver writes a buffer the snapshot holds the card lock and that buffer's mutex;
// a reader meanwhile gets the other buffer.
TEST_F(Snapshot, TheTransferHoldsTheCardLockAndItsBuffer)
{
    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    bool bCardFree = true, bBuf2Free = true;
    Locked during;
    frames.onSnap([&](const sim::Request&) {
        bCardFree = freeElsewhere(pCard->mutexCard);
        bBuf2Free = freeElsewhere(pCard->mutexPixelsBuf2);
        during = onOtherThread([this] {
            Locked l = lockBuffer(pCard);
            if (l.nCode == 0)
                TORMELI_UnlockBuffer(pCard, l.pBuffer);
            return l;
        });
    });
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    EXPECT_FALSE(bCardFree);
    EXPECT_FALSE(bBuf2Free);
    EXPECT_EQ(during.nCode, 0);
    EXPECT_EQ(during.pBuffer, pCard->pPixelsBuf1.load());
}

// After Prepare the frames are laid out as the library reads them: with two fields, picture line
// 2k is the second field's line k at F + k x P, and line 2k + 1 the first field's line k.
TEST_F(Snapshot, FramesFollowTheLayoutTheLibraryReads)
{
    frames.setScene(sim::Scene::coded());
    TORMELI_Config config = defaultConfig();
    config.wnd60Hz.bFrame = 1;
    prepare(config);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    Locked l = lockBuffer(pCard);
    ASSERT_EQ(l.nCode, 0);
    ASSERT_EQ(l.pBuffer, pCard->pPixelsBuf2.load());
    ASSERT_EQ(l.nSize, pCard->nFrameSize);

    // 720 x 480 in two fields of 240 lines, scaled from 242 input lines per field.
    const DWORD W = 720, P = 2 * W, F = 345600;
    ASSERT_GE(l.nSize, F + 240 * P);
    const BYTE* pFrame = static_cast<const BYTE*>(l.pBuffer);
    for (DWORD k : {0u, 1u, 100u, 232u}) {
        const int fieldLine = int(k * 1032 / 1024);
        for (DWORD x : {0u, 2u, 358u, 718u}) {
            SCOPED_TRACE(testing::Message() << "field line " << k << ", column " << x);
            const BYTE* top = pFrame + F + k * P + 2 * x;
            const BYTE* bottom = pFrame + k * P + 2 * x;
            sim::Scene::Position even = sim::Scene::decodeCoded(top[1], top[0], top[2]);
            sim::Scene::Position odd = sim::Scene::decodeCoded(bottom[1], bottom[0], bottom[2]);
            EXPECT_EQ(even.line, 2 * fieldLine);
            EXPECT_EQ(odd.line, 2 * fieldLine + 1);
            EXPECT_EQ(even.column, int(x));
            EXPECT_EQ(odd.column, int(x));
        }
    }
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, l.pBuffer), 0);
}

// 8-bit frames hold one luminance byte per pixel, the second field at ceil((M / 2) x W / 512) x
// 512; an odd nStartX turns the chroma order of colour frames round.
TEST_F(Snapshot, GreyFramesAndChromaOrder)
{
    frames.setScene(sim::Scene::coded());
    TORMELI_Config config = defaultConfig();
    config.wnd60Hz.bFrame = 1;
    config.wnd60Hz.b8Bit = 1;
    prepare(config);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    const BYTE* pFrame = pCard->pPixelsBuf1.load();
    const DWORD F = 173056;
    EXPECT_EQ(pFrame[F + 5 * 720], BYTE(2 * (5 * 1032 / 1024)));
    EXPECT_EQ(pFrame[5 * 720], BYTE(2 * (5 * 1032 / 1024) + 1));

    config = defaultConfig();
    config.wnd60Hz.nStartX = 1;
    prepare(config);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    pFrame = pCard->pPixelsBuf2.load();
    // Column 1 of the scene starts the window: byte 0 is Cr, byte 2 is Cb.
    EXPECT_EQ(pFrame[0], 1);
    EXPECT_EQ(pFrame[2] & 3, 0);
}

// Which buffer TORMELI_LockBuffer hands out, by which mutexes are free, the newest buffer and
// whether the store exists.
TEST_F(BufferLock, HandsOutTheNewestFreeBuffer)
{
    EXPECT_EQ(lockBuffer(pCard).nCode, TORMELI_Err_NoFrame);  // no store yet
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf2));

    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    Locked l = lockBuffer(pCard);
    ASSERT_EQ(l.nCode, 0);
    EXPECT_EQ(l.pBuffer, pCard->pPixelsBuf1.load());
    EXPECT_EQ(l.nSize, pCard->nFrameSize);
    EXPECT_EQ(pCard->nLocksBuf1.load(), 1);
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf2));
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, l.pBuffer), 0);
    EXPECT_EQ(pCard->nLocksBuf1.load(), 0);

    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    l = lockBuffer(pCard);
    ASSERT_EQ(l.nCode, 0);
    EXPECT_EQ(l.pBuffer, pCard->pPixelsBuf2.load());
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, l.pBuffer), 0);

    {
        // Buffer 2, the newest, held on another thread: buffer 1 is handed out.
        ReaderThread other(pCard);
        ASSERT_EQ(other.buffer(), pCard->pPixelsBuf2.load());
        Locked mine = lockBuffer(pCard);
        ASSERT_EQ(mine.nCode, 0);
        EXPECT_EQ(mine.pBuffer, pCard->pPixelsBuf1.load());
        // Both held elsewhere: busy.
        EXPECT_EQ(onOtherThread([this] { return lockBuffer(pCard); }).nCode,
                  TORMELI_Err_BufferBusy);
        EXPECT_EQ(TORMELI_UnlockBuffer(pCard, mine.pBuffer), 0);
    }
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf2));
}

// With the store gone, a free buffer that does not exist cannot be handed out.
TEST_F(BufferLock, TheFreeBufferMustExist)
{
    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    frames.answerFrameSize(pCard->nFrameSize + 4096);
    prepare();  // releases the store; nLastBuffer stays 2
    ASSERT_EQ(pCard->pPixelsAlloc.load(), nullptr);
    ASSERT_EQ(pCard->nLastBuffer.load(), 2);
    EXPECT_EQ(lockBuffer(pCard).nCode, TORMELI_Err_NoFrame);

    for (HANDLE hHeld : {pCard->mutexPixelsBuf1, pCard->mutexPixelsBuf2}) {
        HANDLE hOther = hHeld == pCard->mutexPixelsBuf1 ? pCard->mutexPixelsBuf2
                                                        : pCard->mutexPixelsBuf1;
        OtherThreadHolds holder(hHeld);
        EXPECT_EQ(lockBuffer(pCard).nCode, TORMELI_Err_BufferBusy);
        EXPECT_TRUE(freeElsewhere(hOther));
    }
}

TEST_F(BufferLock, AnAbandonedBufferCountsAsFreeAndOwned)
{
    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    abandon(pCard->mutexPixelsBuf1);
    Locked l = lockBuffer(pCard);
    ASSERT_EQ(l.nCode, 0);
    EXPECT_EQ(l.pBuffer, pCard->pPixelsBuf1.load());
    EXPECT_FALSE(freeElsewhere(pCard->mutexPixelsBuf1));
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, l.pBuffer), 0);
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
}

TEST_F(BufferLock, NestedLocksNeedAsManyUnlocks)
{
    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);  // buffer 1 is the newest
    Locked a = lockBuffer(pCard);
    Locked b = lockBuffer(pCard);
    ASSERT_EQ(a.nCode, 0);
    ASSERT_EQ(b.pBuffer, a.pBuffer);
    EXPECT_EQ(pCard->nLocksBuf1.load(), 2);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);  // into buffer 2
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, a.pBuffer), 0);
    EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_BufferBusy);
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, a.pBuffer), 0);
    EXPECT_EQ(TORMELI_SnapFrame(pCard), 0);
}

// Unlocks that do not end a lock of the calling thread return 5 and change no count.
TEST_F(BufferLock, UnlocksThatDoNotPairWithALock)
{
    EXPECT_EQ(TORMELI_LockBuffer(nullptr, nullptr, nullptr), TORMELI_Err_InvalidParameter);
    void* pBuffer = nullptr;
    DWORD nSize = 0;
    EXPECT_EQ(TORMELI_LockBuffer(pCard, nullptr, &nSize), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_LockBuffer(pCard, &pBuffer, nullptr), TORMELI_Err_InvalidParameter);

    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    BYTE* pBuf1 = pCard->pPixelsBuf1.load();
    EXPECT_EQ(TORMELI_UnlockBuffer(nullptr, pBuf1), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, pBuf1), TORMELI_Err_InvalidParameter);  // count 0
    EXPECT_EQ(pCard->nLocksBuf1.load(), 0);

    Locked l = lockBuffer(pCard);
    ASSERT_EQ(l.nCode, 0);
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, nullptr), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, pBuf1 + 1), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(onOtherThread([&] { return TORMELI_UnlockBuffer(pCard, l.pBuffer); }),
              TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(pCard->nLocksBuf1.load(), 1);
    EXPECT_FALSE(freeElsewhere(pCard->mutexPixelsBuf1));
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, l.pBuffer), 0);
    EXPECT_EQ(TORMELI_UnlockBuffer(pCard, l.pBuffer), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(pCard->nLocksBuf1.load(), 0);
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
}
