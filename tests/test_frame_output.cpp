// TORMELI_GetDIB and lv_TORMELI_GetDIBits: the card's newest frame as a DIB and as rows in
// caller memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/converters.h"
#include "support/dib_helpers.h"
#include "support/open_card.h"
#include "tormeli.h"

namespace {

using Bytes = std::vector<BYTE>;
constexpr BYTE kMarker = 0xA5;

// An opened card, prepared with a window and holding one snapshot, whose buffer the test then
// fills with a pattern of its own so that every line can be told apart.
class FrameOutput : public OpenCardTest {
protected:
    // Prepares with `wnd` as the 60 Hz window (the sim's signal is 60 Hz, standard 0), the
    // driver answering nFrameSize, and snaps once.
    void snapWith(TORMELI_Window wnd, DWORD nFrameSize)
    {
        TORMELI_Config config = defaultConfig();
        config.wnd60Hz = wnd;
        frames.answerFrameSize(nFrameSize);
        prepare(config);
        ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
        void* pBuffer = nullptr;
        DWORD nSize = 0;
        ASSERT_EQ(TORMELI_LockBuffer(pCard, &pBuffer, &nSize), 0);
        ASSERT_EQ(nSize, nFrameSize);
        m_pFrame = static_cast<BYTE*>(pBuffer);
        for (DWORD i = 0; i < nSize; ++i)
            m_pFrame[i] = BYTE(i * 7 + i / 251);
        TORMELI_UnlockBuffer(pCard, pBuffer);
    }
    static TORMELI_Window window(DWORD W, DWORD H, DWORD bFrame, DWORD b8Bit, DWORD nStartX = 0)
    {
        return {sizeof(TORMELI_Window), nStartX, W, W, 0, 480, H, bFrame, b8Bit};
    }

    // Row memory of S x H bytes plus a marked tail, converted by lv_TORMELI_GetDIBits.
    Bytes rows(size_t nBytes, size_t nTail = 16)
    {
        Bytes memory(nBytes + nTail, kMarker);
        EXPECT_EQ(lv_TORMELI_GetDIBits(pCard, memory.data()), 0);
        EXPECT_EQ(TORMELI_CardLastError(), 0);
        EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1)) << "buffer 1 left locked";
        EXPECT_EQ(pCard->nLocksBuf1.load(), 0);
        EXPECT_EQ(Bytes(memory.end() - nTail, memory.end()), Bytes(nTail, kMarker))
            << "written beyond the rows";
        return memory;
    }

    Bytes line32(size_t offset, DWORD W) const
    {
        Bytes row(4 * W);
        tormeli::convertCbYCrYLine<4>(row.data(), m_pFrame + offset, LONG(W),
                                      tormeli::colorTablesOf(pCard), tormeli::chromaOrderOf(pCard));
        return row;
    }
    Bytes grey(size_t offset, DWORD W) const { return Bytes(m_pFrame + offset, m_pFrame + offset + W); }

    BYTE* m_pFrame = nullptr;
};

Bytes slice(const Bytes& bytes, size_t at, size_t n) { return Bytes(bytes.begin() + at, bytes.begin() + at + n); }

TEST_F(FrameOutput, ColourRowsOfOneField)
{
    snapWith(window(720, 480, 0, 0), 480 * 1440);
    const Bytes memory = rows(1382400);
    for (size_t t = 0; t < 480; ++t)
        ASSERT_EQ(slice(memory, t * 2880, 2880), line32(t * 1440, 720)) << "row " << t;
}

TEST_F(FrameOutput, GreyRowsOfOneField)
{
    snapWith(window(720, 480, 0, 1), 480 * 720);
    const Bytes memory = rows(480 * 720);
    for (size_t t = 0; t < 480; ++t)
        ASSERT_EQ(slice(memory, t * 720, 720), grey(t * 720, 720)) << "row " << t;
}

TEST_F(FrameOutput, ColourRowsOfTwoFieldsAreWovenFromTheTop)
{
    snapWith(window(720, 480, 1, 0), 345600 + 240 * 1440);
    const Bytes memory = rows(1382400);
    EXPECT_EQ(slice(memory, 0, 2880), line32(345600, 720));
    EXPECT_EQ(slice(memory, 2880, 2880), line32(0, 720));
    EXPECT_EQ(slice(memory, 2 * 2880, 2880), line32(345600 + 1440, 720));
    for (size_t t = 0; t < 480; ++t)
        ASSERT_EQ(slice(memory, t * 2880, 2880),
                  line32((t % 2 ? 0 : 345600) + t / 2 * 1440, 720)) << "row " << t;
}

// Grey rows of a width that is not a multiple of 4, two fields, odd height: the padding and the
// bottom row that the fields cannot fill are zero.
TEST_F(FrameOutput, GreyRowsPaddedAndOddHeight)
{
    snapWith(window(724, 5, 1, 1), 4096);
    pCard->config.wnd60Hz.nOutWidth = 722;  // prepare raises grey widths to a multiple of 4
    // F = 1536, P = 722
    const Bytes memory = rows(724 * 5);
    for (size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(slice(memory, t * 724, 722), grey((t % 2 ? 0 : 1536) + t / 2 * 722, 722))
            << "row " << t;
        EXPECT_EQ(slice(memory, t * 724 + 722, 2), Bytes(2, 0)) << "padding of row " << t;
    }
    EXPECT_EQ(slice(memory, 4 * 724, 724), Bytes(724, 0)) << "the row no field fills";
}

// Two grey fields woven where the frame ends inside the second field: its rows past the frame
// are zero, the first field's rows all arrive, in caller rows (top-down) and in the DIB
// (bottom-up) alike.
TEST_F(FrameOutput, GreyFieldsWovenAsFarAsTheFrameHoldsThem)
{
    const size_t F = 173056;  // 240 x 720 rounded up to 512
    snapWith(window(720, 480, 1, 1), DWORD(F + 100 * 720 + 300));
    const Bytes memory = rows(480 * 720);
    for (size_t t = 0; t < 480; ++t) {
        const Bytes expected = t % 2 ? grey(t / 2 * 720, 720)
                                     : t / 2 < 100 ? grey(F + t / 2 * 720, 720) : Bytes(720, 0);
        ASSERT_EQ(slice(memory, t * 720, 720), expected) << "row " << t;
    }

    HGLOBAL hDIB = nullptr;
    ASSERT_EQ(TORMELI_GetDIB(pCard, &hDIB), 0);
    const Bytes dib = dibtest::blockBytes(hDIB);
    GlobalFree(hDIB);
    const size_t nBits = 40 + 256 * 4;
    ASSERT_EQ(dib.size(), nBits + 480 * 720);
    for (size_t t = 0; t < 480; ++t)
        ASSERT_EQ(slice(dib, nBits + (479 - t) * 720, 720), slice(memory, t * 720, 720)) << "row " << t;
}

// Rows whose frame lines lie beyond the frame size are zero; the call still succeeds.
TEST_F(FrameOutput, RowsBeyondTheFrameSizeAreZero)
{
    snapWith(window(720, 480, 0, 0), 100 * 1440 + 1000);
    const Bytes memory = rows(1382400);
    EXPECT_EQ(slice(memory, 99 * 2880, 2880), line32(99 * 1440, 720));
    for (size_t t = 100; t < 480; ++t)
        ASSERT_EQ(slice(memory, t * 2880, 2880), Bytes(2880, 0)) << "row " << t;

    HGLOBAL hDIB = nullptr;
    ASSERT_EQ(TORMELI_GetDIB(pCard, &hDIB), 0);
    const Bytes dib = dibtest::blockBytes(hDIB);
    EXPECT_EQ(slice(dib, 40, 2160), Bytes(2160, 0)) << "the DIB's bottom row";
    GlobalFree(hDIB);
}

// GetDIB converts the newest frame as ConvertPixels2DIB does, and unlocks it again.
TEST_F(FrameOutput, GetDibConvertsTheNewestFrame)
{
    snapWith(window(721, 9, 1, 0, 1), 8192);
    HGLOBAL hDIB = reinterpret_cast<HGLOBAL>(1);
    ASSERT_EQ(TORMELI_GetDIB(pCard, &hDIB), 0);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
    EXPECT_EQ(pCard->nLocksBuf1.load(), 0);
    dibtest::expectHandedOut(hDIB, 40 + 2164 * 9);

    HGLOBAL hDirect = nullptr;
    ASSERT_EQ(TORMELI_ConvertPixels2DIB(pCard, m_pFrame, pCard->nFrameSize, &hDirect), 0);
    EXPECT_EQ(dibtest::blockBytes(hDIB), dibtest::blockBytes(hDirect));
    GlobalFree(hDIB);
    GlobalFree(hDirect);
}

// With nStandard 1 and nFreq 0 the DIB takes wnd60Hz and the rows take wnd50Hz.
TEST_F(FrameOutput, DibByStandardRowsByFrequency)
{
    snapWith(window(8, 4, 0, 1), 4096);
    pCard->config.nStandard = 1;
    pCard->config.nFreq = 0;
    pCard->config.wnd50Hz = window(4, 2, 0, 1);
    const Bytes memory = rows(8);
    EXPECT_EQ(slice(memory, 0, 4), grey(0, 4));
    EXPECT_EQ(slice(memory, 4, 4), grey(4, 4));
    HGLOBAL hDIB = nullptr;
    ASSERT_EQ(TORMELI_GetDIB(pCard, &hDIB), 0);
    EXPECT_EQ(dibtest::headerOf(hDIB).biWidth, 8);
    EXPECT_EQ(dibtest::headerOf(hDIB).biHeight, 4);
    GlobalFree(hDIB);
}

TEST_F(FrameOutput, NothingBeforeTheFirstFrame)
{
    Bytes memory(64, kMarker);
    EXPECT_EQ(lv_TORMELI_GetDIBits(pCard, memory.data()), 7);
    EXPECT_EQ(memory, Bytes(64, kMarker));
    HGLOBAL hDIB = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(TORMELI_GetDIB(pCard, &hDIB), 7);
    EXPECT_EQ(TORMELI_CardLastError(), 7);
    EXPECT_EQ(hDIB, reinterpret_cast<HGLOBAL>(1)) << "the caller's handle stays as it was";
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1));
    EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf2));
}

// Rows that the caller's memory could not be sized for are refused with 5, and 5 is what the
// card error then holds: the buffer's unlock must not overwrite it.
TEST_F(FrameOutput, RowsBeyondSigned32BitsAreRefusedAndTheCodeStored)
{
    struct Case {
        DWORD W, H, b8Bit;
    };
    const Case cases[] = {{720, 1000000, 0}, {0x80000000u, 1, 1}, {1, 0x80000000u, 1}};
    snapWith(window(720, 480, 0, 0), 480 * 1440);
    for (const Case& c : cases) {
        pCard->config.wnd60Hz = window(c.W, c.H, 0, c.b8Bit);
        Bytes memory(64, kMarker);
        EXPECT_EQ(lv_TORMELI_GetDIBits(pCard, memory.data()), 5) << c.W << " x " << c.H;
        EXPECT_EQ(TORMELI_CardLastError(), 5) << c.W << " x " << c.H;
        EXPECT_EQ(memory, Bytes(64, kMarker));
        EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1)) << "buffer 1 left locked";
        EXPECT_EQ(pCard->nLocksBuf1.load(), 0);
    }
}

TEST_F(FrameOutput, NullArguments)
{
    Bytes memory(64, kMarker);
    HGLOBAL hDIB = nullptr;
    EXPECT_EQ(lv_TORMELI_GetDIBits(nullptr, memory.data()), 5);
    EXPECT_EQ(lv_TORMELI_GetDIBits(pCard, nullptr), 5);
    EXPECT_EQ(TORMELI_GetDIB(nullptr, &hDIB), 5);
    EXPECT_EQ(TORMELI_GetDIB(pCard, nullptr), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_EQ(memory, Bytes(64, kMarker));
}

}  // namespace
