// Preparing an acquisition: the request sequence, the line counts, the exits and what they
// release, readers that hold a buffer, and what becomes of the frame store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "support/open_card.h"
#include "support/sim_card_fixture.h"

namespace {

using Prepare = OpenCardTest;

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct I2C {
    bool write;
    DWORD reg;
    bool operator==(const I2C& o) const { return write == o.write && reg == o.reg; }
};

std::ostream& operator<<(std::ostream& os, const I2C& a)
{
    return os << (a.write ? "W" : "R") << a.reg;
}

// The decoder registers the scaler programming touches, in order.
std::vector<I2C> scalerSequence()
{
    std::vector<I2C> seq = {{false, 147}, {true, 147}, {true, 195}};
    for (DWORD low : {148, 150, 152, 154, 156, 158}) {
        for (DWORD reg : {low, low + 1, low + 48, low + 49})
            seq.push_back({true, reg});
    }
    for (DWORD reg : {160, 168, 169, 172, 173, 176, 177, 178, 179})
        seq.push_back({true, reg});
    for (I2C a : std::vector<I2C>{{false, 135}, {true, 135}, {false, 136}, {true, 136},
                                  {true, 136}, {true, 135}})
        seq.push_back(a);
    return seq;
}

}  // namespace

// The default record on a card that detects standard 0 at 60 Hz: 54 requests in this order, the
// 60 Hz window applied, the detected values written back, and the driver's size kept.
TEST_F(Prepare, DefaultRecordMakesFiftyFourRequestsInOrder)
{
    frames.answerFrameSize(0x54600);
    TORMELI_Config config = defaultConfig();
    config.nFreq = 0;
    ASSERT_EQ(TORMELI_Prepare(pCard, &config), 0);
    EXPECT_EQ(TORMELI_CardLastError(), 0);

    const std::vector<sim::LoggedRequest> log = simCard.log();
    ASSERT_EQ(log.size(), 54u);
    EXPECT_EQ(log.front().code, sim::RESET_CAPTURE);
    EXPECT_EQ(log.back().code, sim::PREPARE_CAMERA);
    std::vector<I2C> expected = {{false, 2}, {false, 9}, {true, 2}, {true, 9},  {true, 10},
                                 {true, 11}, {true, 12}, {true, 13}, {false, 30}, {false, 31}};
    for (I2C a : scalerSequence())
        expected.push_back(a);
    std::vector<I2C> seen;
    for (size_t i = 1; i + 1 < log.size(); ++i) {
        ASSERT_TRUE(log[i].code == sim::READ_I2C || log[i].code == sim::WRITE_I2C)
            << "request " << i << " is " << sim::codeName(log[i].code);
        seen.push_back({log[i].code == sim::WRITE_I2C, log[i].inWord(0)});
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(inputWords(log.back()), (std::vector<DWORD>{720, 240}));

    EXPECT_EQ(config.nStandard, 0u);
    EXPECT_EQ(config.nFreq, 1u);
    EXPECT_EQ(pCard->nFrameSize, 0x54600u);
    EXPECT_EQ(pCard->pPixelsAlloc.load(), nullptr);  // made by the first acquisition

    // The card's copy: the record as given, with the detected values.
    TORMELI_Config expectedCopy = config;
    EXPECT_EQ(std::memcmp(&pCard->config, &expectedCopy, sizeof expectedCopy), 0);
}

// Word 1 of both prepare requests, for windows given as nInHeight, nOutHeight, bFrame, b8Bit.
TEST_F(Prepare, LineCountsOfBothRequests)
{
    struct Case {
        DWORD nInHeight, nOutHeight, bFrame, b8Bit;
        DWORD nCamera, nGrab;
    };
    const Case cases[] = {
        {480, 480, 0, 0, 240, 240}, {480, 480, 1, 0, 240, 240}, {480, 480, 0, 1, 120, 120},
        {576, 576, 0, 0, 288, 288}, {480, 484, 0, 0, 242, 242}, {480, 481, 1, 0, 240, 240},
        {200, 480, 0, 0, 240, 51},  {200, 480, 1, 0, 240, 102}, {200, 480, 1, 1, 120, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nInHeight << ", " << c.nOutHeight << ", "
                                        << c.bFrame << ", " << c.b8Bit);
        TORMELI_Config config = defaultConfig();
        config.wnd60Hz.nInHeight = c.nInHeight;
        config.wnd60Hz.nOutHeight = c.nOutHeight;
        config.wnd60Hz.bFrame = c.bFrame;
        config.wnd60Hz.b8Bit = c.b8Bit;
        TORMELI_Config grabConfig = config;
        ASSERT_EQ(TORMELI_Prepare(pCard, &config), 0);
        ASSERT_EQ(TORMELI_PrepareGrab(pCard, &grabConfig), 0);
        EXPECT_EQ(simCard.log(sim::PREPARE_CAMERA).back().inWord(1), c.nCamera);
        const sim::LoggedRequest grab = simCard.log(sim::PREPARE_GRAB).back();
        EXPECT_EQ(grab.inWord(1), c.nGrab);
        EXPECT_EQ(grab.inWord(0), 720u);
    }
}

TEST_F(Prepare, GrabRequestCarriesTheBufferMutexesAndTheErrorEvent)
{
    frames.answerExactSize();
    TORMELI_Config config = defaultConfig();
    ASSERT_EQ(TORMELI_PrepareGrab(pCard, &config), 0);
    ASSERT_EQ(simCard.count(sim::PREPARE_CAMERA), 0);
    const sim::LoggedRequest grab = simCard.log(sim::PREPARE_GRAB).back();
    EXPECT_EQ(inputWords(grab),
              (std::vector<DWORD>{720, 240, DWORD(uintptr_t(pCard->mutexPixelsBuf1)),
                                  DWORD(uintptr_t(pCard->mutexPixelsBuf2)),
                                  DWORD(uintptr_t(pCard->eventErrorState))}));
    EXPECT_EQ(pCard->nFrameSize, 4u * 720 * 240);
}

// In 8-bit mode the scaler raises the applied width to a multiple of 4; the driver, the caller's
// record and the card's copy all get the raised width. Colour widths stay.
TEST_F(Prepare, EightBitWidthIsRaisedEverywhere)
{
    for (DWORD b8Bit : {1u, 0u}) {
        SCOPED_TRACE(b8Bit);
        TORMELI_Config config = defaultConfig();
        config.wnd60Hz.nOutWidth = 722;
        config.wnd60Hz.b8Bit = b8Bit;
        config.wnd50Hz.nOutWidth = 722;
        ASSERT_EQ(TORMELI_Prepare(pCard, &config), 0);
        const DWORD nWidth = b8Bit ? 724 : 722;
        EXPECT_EQ(simCard.log(sim::PREPARE_CAMERA).back().inWord(0), nWidth);
        EXPECT_EQ(config.wnd60Hz.nOutWidth, nWidth);
        EXPECT_EQ(pCard->config.wnd60Hz.nOutWidth, nWidth);
        EXPECT_EQ(pCard->config.wnd50Hz.nOutWidth, 722u);
    }
}

// The window comes from the standard just detected, not from what the caller's record held.
TEST_F(Prepare, AppliedWindowFollowsTheDetectedStandard)
{
    struct Case {
        BYTE standard;
        bool hz60;
        DWORD nLines;  // 240 for the 60 Hz window, 288 for the 50 Hz one
    };
    const Case cases[] = {{0, true, 240}, {0, false, 288}, {1, false, 240}, {2, true, 288},
                          {3, false, 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.standard) << (c.hz60 ? " at 60 Hz" : " at 50 Hz"));
        decoder.setSignalAll({true, c.standard, c.hz60});
        TORMELI_Config config = defaultConfig();
        config.nStandard = 3 - c.standard;
        config.nFreq = c.hz60 ? 0 : 1;
        ASSERT_EQ(TORMELI_Prepare(pCard, &config), 0);
        EXPECT_EQ(config.nStandard, c.standard);
        EXPECT_EQ(config.nFreq, c.hz60 ? 1u : 0u);
        EXPECT_EQ(simCard.log(sim::PREPARE_CAMERA).back().inWord(1), c.nLines);
    }
}

TEST_F(Prepare, AFailingControlDoesNotStopThePreparation)
{
    TORMELI_Config config = defaultConfig();
    config.nInputType = 2;
    config.nBrightness = 99;
    EXPECT_EQ(TORMELI_Prepare(pCard, &config), 0);
    EXPECT_EQ(pCard->config.nInputType, 0u);
    EXPECT_EQ(pCard->config.nBrightness, 99);
    EXPECT_EQ(simCard.count(sim::PREPARE_CAMERA), 1);
}

// Both calls rebuild the colour tables for the record's gamma on every call, so the curve follows
// the record also when it goes back to 1.0.
TEST_F(Prepare, BothCallsApplyTheRecordsGamma)
{
    using PrepareCall = int(WINAPI*)(HTORMELI, TORMELI_Config*);
    for (PrepareCall call : {PrepareCall(TORMELI_Prepare), PrepareCall(TORMELI_PrepareGrab)}) {
        SCOPED_TRACE(call == PrepareCall(TORMELI_Prepare) ? "TORMELI_Prepare" : "TORMELI_PrepareGrab");
        TORMELI_Config config = defaultConfig();
        config.fGamma = 2.0f;
        ASSERT_EQ(call(pCard, &config), 0);
        EXPECT_EQ(pCard->config.fGamma, 2.0f);
        EXPECT_EQ(pCard->byClampGamma[280 + 64], 128) << "the curve of gamma 2.0";
        EXPECT_EQ(pCard->byClampGamma[280 + 128], 181);

        config.fGamma = 1.0f;
        ASSERT_EQ(call(pCard, &config), 0);
        EXPECT_EQ(pCard->config.fGamma, 1.0f);
        EXPECT_EQ(pCard->byClampGamma[280 + 64], 64) << "the identity again";
        EXPECT_EQ(pCard->byClampGamma[280 + 128], 128);
    }
}

// Refusals before anything is sent: the record is untouched and the card lock is free again.
TEST_F(Prepare, RefusalsSendNothing)
{
    TORMELI_Config config = defaultConfig();
    EXPECT_EQ(TORMELI_Prepare(nullptr, &config), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_PrepareGrab(nullptr, &config), TORMELI_Err_InvalidParameter);

    struct Case {
        const char* what;
        void (*spoil)(TORMELI_Config&);
    };
    const Case cases[] = {
        {"nSize 111", [](TORMELI_Config& c) { c.nSize = 111; }},
        {"wnd60Hz nSize 35", [](TORMELI_Config& c) { c.wnd60Hz.nSize = 35; }},
        {"wnd50Hz nSize 0", [](TORMELI_Config& c) { c.wnd50Hz.nSize = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TORMELI_Config bad = defaultConfig();
        c.spoil(bad);
        const TORMELI_Config before = bad;
        for (auto prepareCall : {TORMELI_Prepare, TORMELI_PrepareGrab}) {
            EXPECT_EQ(prepareCall(pCard, &bad), TORMELI_Err_InvalidParameter);
            EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);
            EXPECT_EQ(std::memcmp(&bad, &before, sizeof bad), 0);
        }
    }
    EXPECT_EQ(TORMELI_Prepare(pCard, nullptr), TORMELI_Err_InvalidParameter);

    // While a grab runs the driver and the grab worker use the frame store.
    pCard->bGrabRunning = 1;
    EXPECT_EQ(TORMELI_Prepare(pCard, &config), TORMELI_Err_BufferBusy);
    pCard->bGrabRunning = 0;

    EXPECT_TRUE(simCard.codes().empty());
    EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
}

TEST_F(Prepare, ClosedDeviceSendsNothing)
{
    HANDLE hDevice = pCard->hDevice;
    pCard->hDevice = INVALID_HANDLE_VALUE;
    TORMELI_Config config = defaultConfig();
    for (auto prepareCall : {TORMELI_Prepare, TORMELI_PrepareGrab})
        EXPECT_EQ(prepareCall(pCard, &config), TORMELI_Err_NotOpen);
    pCard->hDevice = hDevice;
    EXPECT_TRUE(simCard.codes().empty());
    EXPECT_EQ(config.nFreq, 0u);
}

// A failed prepare request leaves the frame size and the store as they were and every lock free.
TEST_F(Prepare, FailedRequestKeepsTheStore)
{
    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    const DWORD nFrameSize = pCard->nFrameSize;
    BYTE* pAlloc = pCard->pPixelsAlloc.load();

    for (DWORD code : {sim::PREPARE_CAMERA, sim::PREPARE_GRAB}) {
        simCard.script(code, sim::Outcome::driverFails(7, {0x1234}));
        TORMELI_Config config = defaultConfig();
        config.wnd60Hz.nOutHeight = 240;
        EXPECT_EQ((code == sim::PREPARE_CAMERA ? TORMELI_Prepare : TORMELI_PrepareGrab)(
                      pCard, &config),
                  TORMELI_Err_Failed);
        EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_INTERNAL_ERROR));
        EXPECT_EQ(pCard->nFrameSize, nFrameSize);
        EXPECT_EQ(pCard->pPixelsAlloc.load(), pAlloc);
        for (HANDLE h : {pCard->mutexCard, pCard->mutexPixelsBuf1, pCard->mutexPixelsBuf2})
            EXPECT_TRUE(freeElsewhere(h));
    }
}

// The same frame size keeps both buffers and what they hold; another size releases the store,
// and no frame is found until the next snapshot. nLastBuffer is the snapshots' alone.
TEST_F(Prepare, FrameStoreKeptOrReleasedByTheReply)
{
    frames.answerFrameSize(0x20000);
    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    BYTE* pAlloc = pCard->pPixelsAlloc.load();
    BYTE* pBuf1 = pCard->pPixelsBuf1.load();
    BYTE* pBuf2 = pCard->pPixelsBuf2.load();
    pBuf1[0] = 0x5A;
    pBuf2[0x1FFFF] = 0xA5;

    prepare();
    EXPECT_EQ(pCard->pPixelsAlloc.load(), pAlloc);
    EXPECT_EQ(pCard->pPixelsBuf1.load(), pBuf1);
    EXPECT_EQ(pCard->pPixelsBuf2.load(), pBuf2);
    EXPECT_EQ(pCard->pPixelsBuf2Base.load(), pBuf2);
    EXPECT_EQ(pBuf1[0], 0x5A);
    EXPECT_EQ(pBuf2[0x1FFFF], 0xA5);
    EXPECT_EQ(pCard->nLastBuffer.load(), 2);

    frames.answerFrameSize(0x30000);
    prepare();
    EXPECT_EQ(pCard->nFrameSize, 0x30000u);
    EXPECT_EQ(pCard->pPixelsAlloc.load(), nullptr);
    EXPECT_EQ(pCard->pPixelsBuf1.load(), nullptr);
    EXPECT_EQ(pCard->pPixelsBuf2.load(), nullptr);
    EXPECT_EQ(pCard->pPixelsBuf2Base.load(), nullptr);
    EXPECT_EQ(pCard->nLastBuffer.load(), 2);
    void* pBuffer = nullptr;
    DWORD nSize = 0;
    EXPECT_EQ(TORMELI_LockBuffer(pCard, &pBuffer, &nSize), TORMELI_Err_NoFrame);

    // A frame size of 0 leaves the card unprepared.
    frames.answerFrameSize(0);
    TORMELI_Config config = defaultConfig();
    EXPECT_EQ(TORMELI_Prepare(pCard, &config), 0);
    EXPECT_EQ(pCard->nFrameSize, 0u);
    EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_NotPrepared);
}

// A reader on the calling thread, holding buffer 1 or buffer 2: the re-entrant wait succeeds and
// the reader count refuses at once. The controls and the detection have run, the scaler has not,
// the reader keeps its buffer and the other buffer is free.
TEST_F(Prepare, ReaderOnTheSameThreadRefusesAtOnce)
{
    prepare();
    for (int nBuffer : {1, 2}) {
        SCOPED_TRACE(nBuffer);
        ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
        ASSERT_EQ(pCard->nLastBuffer.load(), nBuffer);
        void* pBuffer = nullptr;
        DWORD nSize = 0;
        ASSERT_EQ(TORMELI_LockBuffer(pCard, &pBuffer, &nSize), 0);
        HANDLE hMine = nBuffer == 1 ? pCard->mutexPixelsBuf1 : pCard->mutexPixelsBuf2;
        HANDLE hOther = nBuffer == 1 ? pCard->mutexPixelsBuf2 : pCard->mutexPixelsBuf1;
        simCard.clearLog();
        decoder.clearAccesses();

        TORMELI_Config config = defaultConfig();
        const auto start = Clock::now();
        EXPECT_EQ(TORMELI_Prepare(pCard, &config), TORMELI_Err_BufferBusy);
        EXPECT_LT(msSince(start), 900);
        EXPECT_EQ(config.nFreq, 1u);
        EXPECT_TRUE(simCard.log(sim::PREPARE_CAMERA).empty());
        ASSERT_FALSE(decoder.accesses().empty());
        EXPECT_EQ(decoder.accesses().back().reg, 31);  // the detection was the last access

        EXPECT_EQ((nBuffer == 1 ? pCard->nLocksBuf1 : pCard->nLocksBuf2).load(), 1);
        EXPECT_FALSE(freeElsewhere(hMine));
        EXPECT_TRUE(freeElsewhere(hOther));
        EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
        EXPECT_EQ(TORMELI_UnlockBuffer(pCard, pBuffer), 0);
        EXPECT_TRUE(freeElsewhere(hMine));
    }
    TORMELI_Config config = defaultConfig();
    EXPECT_EQ(TORMELI_Prepare(pCard, &config), 0);
}

// Buffer 1's mutex held by another thread (a snapshot or a grab's driver): the wait runs out.
TEST_F(Prepare, BufferMutexHeldElsewhereRefusesAfterTheWait)
{
    prepare();
    OtherThreadHolds holder(pCard->mutexPixelsBuf1);
    simCard.clearLog();
    TORMELI_Config config = defaultConfig();
    const auto start = Clock::now();
    EXPECT_EQ(TORMELI_Prepare(pCard, &config), TORMELI_Err_BufferBusy);
    EXPECT_GE(msSince(start), 950);
    EXPECT_TRUE(simCard.log(sim::PREPARE_CAMERA).empty());
    EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf2));
}

// A reader on another thread owns the buffer's mutex: the wait runs out after its 1000 ms, and
// buffer 1, which the preparation had taken, is free again.
TEST_F(Prepare, ReaderOnAnotherThreadRefusesAfterTheWait)
{
    prepare();
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    ReaderThread reader(pCard);
    ASSERT_EQ(reader.code(), 0);
    ASSERT_EQ(reader.buffer(), pCard->pPixelsBuf2.load());
    const int nCamera = simCard.count(sim::PREPARE_CAMERA);

    TORMELI_Config config = defaultConfig();
    const auto start = Clock::now();
    EXPECT_EQ(TORMELI_Prepare(pCard, &config), TORMELI_Err_BufferBusy);
    const long long ms = msSince(start);
    EXPECT_GE(ms, 950);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(simCard.count(sim::PREPARE_CAMERA), nCamera);
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
    EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
}
