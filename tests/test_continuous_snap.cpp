// Continuous snap: frames straight into a page-aligned caller buffer, in slots of the
// page-rounded frame size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/open_card.h"

namespace {

constexpr DWORD kPage = 4096;

// Page-aligned memory that ends on a page boundary.
struct Pages {
    explicit Pages(size_t n)
        : size(n * kPage),
          data(static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE,
                                               PAGE_READWRITE)))
    {
    }
    ~Pages() { VirtualFree(data, 0, MEM_RELEASE); }
    size_t size;
    BYTE* data;
};

class ContinuousSnap : public OpenCardTest {
protected:
    // Prepares the card with a frame size the driver answers.
    void prepareSize(DWORD nFrameSize)
    {
        frames.answerFrameSize(nFrameSize);
        prepare();
        simCard.clearLog();
    }
};

}  // namespace

TEST_F(ContinuousSnap, RefusalsBeforeTheOutputs)
{
    Pages buffer(4);
    DWORD nFrames = 77, nSlot = 77;
    EXPECT_EQ(TORMELI_ContinuousSnap(nullptr, buffer.data, kPage, 1, 1, &nFrames, &nSlot),
              TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, kPage, 1, 1, &nFrames, &nSlot),
              TORMELI_Err_NotPrepared);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NotPrepared);

    prepareSize(0x10000);
    pCard->bGrabRunning = 1;
    EXPECT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, kPage, 1, 1, &nFrames, &nSlot),
              TORMELI_Err_BufferBusy);
    pCard->bGrabRunning = 0;

    // A frame size whose page rounding does not fit 32 bits.
    frames.answerFrameSize(0xFFFFF001);
    prepare();
    simCard.clearLog();
    EXPECT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, kPage, 1, 1, &nFrames, &nSlot),
              TORMELI_Err_InvalidParameter);

    EXPECT_EQ(nFrames, 77u);
    EXPECT_EQ(nSlot, 77u);
    EXPECT_TRUE(simCard.codes().empty());
    EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
}

// The slot is the frame size rounded up to whole pages; the count drops the remainder.
TEST_F(ContinuousSnap, ReportsSlotSizeAndCount)
{
    struct Case {
        DWORD nFrameSize;
        DWORD nLength;
        DWORD nSlot, nFrames;
    };
    const Case cases[] = {
        {150 * kPage, 150 * kPage, 150 * kPage, 1},
        {168 * kPage + 1, 10 * 169 * kPage, 169 * kPage, 10},
        {168 * kPage + 1, 10 * 169 * kPage - 1, 169 * kPage, 9},
        {0xFFFFF000, 1, 0xFFFFF000, 0},
        {1, 3 * kPage + 5, kPage, 3},
    };
    Pages buffer(10 * 169);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nFrameSize << " into " << c.nLength);
        prepareSize(c.nFrameSize);
        DWORD nFrames = 0, nSlot = 0;
        EXPECT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, c.nLength, 3, 5, &nFrames, &nSlot),
                  0);
        EXPECT_EQ(nSlot, c.nSlot);
        EXPECT_EQ(nFrames, c.nFrames);
        // The buffer goes to the driver with the caller's own length.
        const sim::LoggedRequest snap = simCard.log(sim::SNAP_FRAME).back();
        EXPECT_EQ(snap.outAddress, buffer.data);
        EXPECT_EQ(snap.outLength, c.nLength);
    }
    // Both outputs are optional.
    EXPECT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, kPage, 3, 5, nullptr, nullptr), 0);
}

TEST_F(ContinuousSnap, BufferMustBePageAlignedAndNotEmpty)
{
    prepareSize(2 * kPage);
    Pages buffer(8);
    struct Case {
        const char* what;
        void* pBuffer;
        DWORD nLength;
    };
    const Case cases[] = {
        {"null", nullptr, 4 * kPage},
        {"one byte past a page", buffer.data + 1, 4 * kPage},
        {"half a page in", buffer.data + 2048, 4 * kPage},
        {"length 0", buffer.data, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD nFrames = 77, nSlot = 77;
        EXPECT_EQ(TORMELI_ContinuousSnap(pCard, c.pBuffer, c.nLength, 3, 5, &nFrames, &nSlot),
                  TORMELI_Err_InvalidParameter);
        EXPECT_EQ(nSlot, 2 * kPage);  // the outputs are written all the same
        EXPECT_EQ(nFrames, c.nLength / (2 * kPage));
    }
    EXPECT_TRUE(simCard.codes().empty());
    EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
}

TEST_F(ContinuousSnap, SetupWordsGoOutOnlyAsAPair)
{
    prepareSize(kPage);
    Pages buffer(1);
    struct Case {
        DWORD w1, w2, sent1, sent2;
    };
    const Case cases[] = {{3, 0, 0, 0}, {0, 5, 0, 0}, {3, 5, 3, 5}, {0xFFFFFFFF, 1, 0xFFFFFFFF, 1}};
    for (const Case& c : cases) {
        simCard.clearLog();
        ASSERT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, kPage, c.w1, c.w2, nullptr, nullptr),
                  0);
        EXPECT_EQ(simCard.codes(), (std::vector<DWORD>{sim::CONTINUOUS_SNAP, sim::SNAP_FRAME}));
        EXPECT_EQ(inputWords(simCard.log(sim::CONTINUOUS_SNAP).back()),
                  (std::vector<DWORD>{c.sent1, c.sent2}));
    }
    // A failed set-up request does not stop the transfer.
    simCard.clearLog();
    simCard.script(sim::CONTINUOUS_SNAP, sim::Outcome::fail(ERROR_GEN_FAILURE));
    EXPECT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, kPage, 3, 5, nullptr, nullptr), 0);
    EXPECT_EQ(simCard.log(sim::SNAP_FRAME).size(), 1u);
}

// The transfer's outcome: the driver's 21 is a DMA time-out; other codes and failures are 255.
TEST_F(ContinuousSnap, DriverCodes)
{
    prepareSize(kPage);
    Pages buffer(1);
    struct Case {
        const char* what;
        DWORD driverCode;
        DWORD winError;
        int nCode;
        DWORD dwSystemError;
    };
    const Case cases[] = {
        {"1359 and 21", 21, ERROR_INTERNAL_ERROR, TORMELI_Err_DeviceTimeout, 0},
        {"error 0 and 21", 21, 0, TORMELI_Err_DeviceTimeout, 0},
        {"1359 and 0", 0, ERROR_INTERNAL_ERROR, TORMELI_Err_Success, 0},
        {"1359 and 29", 29, ERROR_INTERNAL_ERROR, TORMELI_Err_Failed, 0},
        {"Windows failure", 21, ERROR_GEN_FAILURE, TORMELI_Err_Failed, ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frames.failSnaps(c.driverCode, 1, c.winError);
        const int nQueries = simCard.count(sim::GET_LAST_ERROR);
        EXPECT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, kPage, 0, 0, nullptr, nullptr),
                  c.nCode);
        EXPECT_EQ(TORMELI_CardLastError(), c.nCode);
        EXPECT_EQ(TORMELI_SystemLastError(), c.dwSystemError);
        EXPECT_EQ(simCard.count(sim::GET_LAST_ERROR) - nQueries,
                  c.winError == ERROR_GEN_FAILURE ? 0 : 1);
        EXPECT_TRUE(freeElsewhere(pCard->mutexCard));
    }
    // The query itself failing in Windows.
    frames.failSnaps(21);
    simCard.script(sim::GET_LAST_ERROR, sim::Outcome::fail(ERROR_GEN_FAILURE));
    EXPECT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, kPage, 0, 0, nullptr, nullptr),
              TORMELI_Err_Failed);
}

// The frames land in slots of the page-rounded size; the last is cut at the buffer's end, and
// nothing past the length is written.
TEST_F(ContinuousSnap, FramesFillTheSlots)
{
    frames.setScene(sim::Scene::coded());
    prepare();
    const DWORD nFrameSize = pCard->nFrameSize;
    const DWORD nSlot = (nFrameSize + kPage - 1) / kPage * kPage;
    Pages buffer(3 * nSlot / kPage);
    std::memset(buffer.data, 0xEE, buffer.size);
    const DWORD nLength = 2 * nSlot + 100;
    DWORD nFrames = 0;
    ASSERT_EQ(TORMELI_ContinuousSnap(pCard, buffer.data, nLength, 3, 5, &nFrames, nullptr), 0);
    EXPECT_EQ(nFrames, 2u);
    EXPECT_EQ(frames.continuousSetups().back(), (std::pair<DWORD, DWORD>{3, 5}));

    for (DWORD slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        const BYTE* pFrame = buffer.data + slot * nSlot;
        const DWORD nWritten = slot < 2 ? nFrameSize : 100;
        EXPECT_EQ(std::memcmp(pFrame, buffer.data, nWritten), 0);
        EXPECT_NE(pFrame[1], 0xEE);
        if (slot < 2 && nSlot > nFrameSize) {
            EXPECT_EQ(pFrame[nFrameSize], 0xEE);  // the slot's rest is not written
        }
    }
    EXPECT_EQ(buffer.data[nLength], 0xEE);
    EXPECT_EQ(buffer.data[buffer.size - 1], 0xEE);
}
