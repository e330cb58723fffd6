// TORMELI_GetDIB and lv_TORMELI_GetDIBits: the card's newest frame as a DIB and as rows in
// caller memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/converters.h"
#include "support/dib_helpers.h"
#include "support/guarded_memory.h"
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
        snapWith(config, nFrameSize);
    }
    // The same with a whole record; nFrameSize 0 lets the driver answer the size of the frame
    // the decoder now delivers.
    void snapWith(TORMELI_Config config, DWORD nFrameSize)
    {
        if (nFrameSize)
            frames.answerFrameSize(nFrameSize);
        else
            frames.answerDecoderSize();
        prepare(config);
        snapAndMark();
    }
    // Snaps once and overwrites the frame with the pattern.
    void snapAndMark()
    {
        ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
        void* pBuffer = nullptr;
        DWORD nSize = 0;
        ASSERT_EQ(TORMELI_LockBuffer(pCard, &pBuffer, &nSize), 0);
        ASSERT_EQ(nSize, pCard->nFrameSize);
        m_pFrame = static_cast<BYTE*>(pBuffer);
        for (DWORD i = 0; i < nSize; ++i)
            m_pFrame[i] = BYTE(i * 7 + i / 251);
        TORMELI_UnlockBuffer(pCard, pBuffer);
    }
    // A record whose field rate is detected as 50 Hz with the standard code 1: the prepare
    // applies wnd60Hz (by standard), and the rows follow wnd50Hz (by frequency).
    TORMELI_Config standard1At50Hz(TORMELI_Window wnd60Hz, TORMELI_Window wnd50Hz)
    {
        decoder.setSignalAll({true, 1, false});
        TORMELI_Config config = defaultConfig();
        config.wnd60Hz = wnd60Hz;
        config.wnd50Hz = wnd50Hz;
        return config;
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

// A DIB's picture as lv_TORMELI_GetDIBits lays it out: top-down rows, colour pixels widened
// from blue, green, red to blue, green, red, 0; grey rows (and their zero padding) as they stand.
Bytes dibAsRows(HGLOBAL hDIB)
{
    const BITMAPINFOHEADER h = dibtest::headerOf(hDIB);
    const Bytes dib = dibtest::blockBytes(hDIB);
    const bool bGrey = h.biBitCount == 8;
    const size_t nBits = 40 + 4 * size_t(h.biClrUsed);
    const size_t S = dibtest::strideOf(h.biWidth, h.biBitCount);
    const size_t nRowStride = dibtest::strideOf(h.biWidth, bGrey ? 8 : 32);
    Bytes rows(nRowStride * h.biHeight);
    for (LONG t = 0; t < h.biHeight; ++t) {
        const BYTE* pSrc = dib.data() + nBits + size_t(h.biHeight - 1 - t) * S;
        BYTE* pDst = rows.data() + size_t(t) * nRowStride;
        if (bGrey) {
            std::memcpy(pDst, pSrc, S);
            continue;
        }
        for (LONG x = 0; x < h.biWidth; ++x) {
            std::memcpy(pDst + 4 * x, pSrc + 3 * x, 3);
            pDst[4 * x + 3] = 0;
        }
    }
    return rows;
}

Bytes bytesOf(const GuardedBytes& memory) { return Bytes(memory.data(), memory.data() + memory.size()); }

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
    // The prepare raises the grey width of the window it applies to a multiple of 4, not that
    // of the window the rows follow here.
    snapWith(standard1At50Hz(window(8, 4, 0, 1), window(722, 5, 1, 1)), 4096);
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
    snapWith(standard1At50Hz(window(8, 4, 0, 1), window(4, 2, 0, 1)), 4096);
    const Bytes memory = rows(8);
    EXPECT_EQ(slice(memory, 0, 4), grey(0, 4));
    EXPECT_EQ(slice(memory, 4, 4), grey(4, 4));
    HGLOBAL hDIB = nullptr;
    ASSERT_EQ(TORMELI_GetDIB(pCard, &hDIB), 0);
    EXPECT_EQ(dibtest::headerOf(hDIB).biWidth, 8);
    EXPECT_EQ(dibtest::headerOf(hDIB).biHeight, 4);
    GlobalFree(hDIB);
}

// For the same frame and window the rows hold exactly the DIB's picture: the fields placed by
// the lines each holds and, where the decoder's scaler delivers fewer lines than the window asks
// for, stretched as the DIB is. The memory is exactly the rows' size, between guard pages.
TEST_F(FrameOutput, RowsHoldTheDibsPicture)
{
    struct Case {
        const char* name;
        TORMELI_Window wnd;
    };
    constexpr DWORD kSize = sizeof(TORMELI_Window);
    const Case cases[] = {
        {"crop window, one field", {kSize, 80, 558, 720, 48, 381, 480, 0, 0}},
        {"crop window, grey", {kSize, 80, 558, 720, 48, 381, 480, 0, 1}},
        {"two fields stretched", {kSize, 0, 720, 720, 0, 100, 480, 1, 0}},
        {"grey two fields stretched, odd height", {kSize, 0, 720, 720, 0, 100, 481, 1, 1}},
        {"odd width, chroma Cr first, stretched", {kSize, 1, 721, 721, 0, 200, 480, 0, 0}},
        {"two fields unstretched", {kSize, 0, 720, 720, 0, 480, 480, 1, 0}},
        {"grey one field unstretched", {kSize, 0, 640, 640, 0, 480, 480, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TORMELI_Config config = defaultConfig();
        config.wnd60Hz = c.wnd;
        snapWith(config, 0);
        TORMELI_Config current{};
        ASSERT_EQ(TORMELI_GetCurrentConfig(pCard, &current), 0);
        const TORMELI_Window& wnd = current.wnd60Hz;  // with the width the prepare gave it
        HGLOBAL hDIB = nullptr;
        ASSERT_EQ(TORMELI_GetDIB(pCard, &hDIB), 0);
        const Bytes expected = dibAsRows(hDIB);
        GlobalFree(hDIB);
        const size_t S = wnd.b8Bit ? dibtest::strideOf(LONG(wnd.nOutWidth), 8) : 4 * wnd.nOutWidth;
        ASSERT_EQ(expected.size(), S * wnd.nOutHeight);

        GuardedBytes memory(S * wnd.nOutHeight);
        memory.fill(kMarker);
        ASSERT_EQ(lv_TORMELI_GetDIBits(pCard, memory.data()), 0);
        EXPECT_EQ(TORMELI_CardLastError(), 0);
        EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1)) << "buffer 1 left locked";
        const Bytes rows = bytesOf(memory);
        size_t nDiffering = 0, nFirst = 0;
        for (size_t t = 0; t < wnd.nOutHeight; ++t) {
            if (slice(rows, t * S, S) != slice(expected, t * S, S) && nDiffering++ == 0)
                nFirst = t;
        }
        EXPECT_EQ(nDiffering, 0u) << "rows differ from the DIB's, the first is row " << nFirst;
    }
}

// The rows of the window by frequency that the last successful prepare chose, checked in memory
// of exactly their size: every row is the frame line it comes from.
class PreparedRows : public FrameOutput {
protected:
    void expectRowsOf(DWORD nLines)
    {
        GuardedBytes memory(size_t(2880) * nLines);
        memory.fill(kMarker);
        ASSERT_EQ(lv_TORMELI_GetDIBits(pCard, memory.data()), 0);
        EXPECT_EQ(TORMELI_CardLastError(), 0);
        const Bytes rows = bytesOf(memory);
        for (size_t t = 0; t < nLines; ++t)
            ASSERT_EQ(slice(rows, t * 2880, 2880), line32(t * 1440, 720)) << "row " << t;
    }
};

// Every snapshot detects the field rate again; a change from 60 Hz to 50 Hz takes effect for the
// rows at the next prepare, which is also when the frames take the 50 Hz window's shape.
TEST_F(PreparedRows, FieldRateDetectedLaterWaitsForTheNextPrepare)
{
    snapWith(defaultConfig(), 0);  // 60 Hz: 720 x 480
    decoder.setSignalAll({true, 0, false});
    snapAndMark();
    TORMELI_Config current{};
    ASSERT_EQ(TORMELI_GetCurrentConfig(pCard, &current), 0);
    ASSERT_EQ(current.nFreq, 0u) << "the snapshot detects the 50 Hz fields";
    expectRowsOf(480);

    snapWith(defaultConfig(), 0);  // now the 50 Hz window: 720 x 576
    expectRowsOf(576);
}

// A prepare that fails leaves the rows as the last successful one chose them, although it has
// replaced the card's windows.
TEST_F(PreparedRows, FailedPrepareKeepsTheRowsWindow)
{
    snapWith(defaultConfig(), 0);
    TORMELI_Config larger = defaultConfig();
    larger.wnd60Hz.nOutHeight = 576;
    simCard.script(sim::PREPARE_CAMERA, sim::Outcome::driverFails(7));
    ASSERT_EQ(TORMELI_Prepare(pCard, &larger), TORMELI_Err_Failed);
    snapAndMark();
    expectRowsOf(480);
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
    for (const Case& c : cases) {
        snapWith(window(c.W, c.H, 0, c.b8Bit), 480 * 1440);
        Bytes memory(64, kMarker);
        EXPECT_EQ(lv_TORMELI_GetDIBits(pCard, memory.data()), 5) << c.W << " x " << c.H;
        EXPECT_EQ(TORMELI_CardLastError(), 5) << c.W << " x " << c.H;
        EXPECT_EQ(memory, Bytes(64, kMarker));
        EXPECT_TRUE(freeElsewhere(pCard->mutexPixelsBuf1)) << "buffer 1 left locked";
        EXPECT_EQ(pCard->nLocksBuf1.load(), 0);
    }
}

// A window without pixels is refused with 5 by every call that converts a frame, before any row
// is written and without holding the frame buffer for the rows such a window would count.
TEST_F(FrameOutput, WindowsWithoutPixelsAreRefused)
{
    struct Case {
        DWORD W, H, bFrame, b8Bit;
    };
    const Case cases[] = {{0, 480, 0, 0}, {720, 0, 0, 0},          {0, 0x7FFFFFFFu, 0, 1},
                          {0, 0x7FFFFFFFu, 1, 0}, {0x7FFFFFFFu, 0, 1, 0}, {0, 0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) +
                     (c.bFrame ? ", two fields" : ", one field") + (c.b8Bit ? ", grey" : ", colour"));
        snapWith(window(c.W, c.H, c.bFrame, c.b8Bit), 4096);
        Bytes memory(64, kMarker);
        EXPECT_EQ(lv_TORMELI_GetDIBits(pCard, memory.data()), 5);
        EXPECT_EQ(TORMELI_CardLastError(), 5);
        EXPECT_EQ(memory, Bytes(64, kMarker));

        HGLOBAL hDIB = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(TORMELI_GetDIB(pCard, &hDIB), 5);
        EXPECT_EQ(TORMELI_CardLastError(), 5);
        EXPECT_EQ(hDIB, nullptr);

        const Bytes frame(4096, 0x80);
        hDIB = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(TORMELI_ConvertPixels2DIB(pCard, frame.data(), DWORD(frame.size()), &hDIB), 5);
        EXPECT_EQ(TORMELI_CardLastError(), 5);
        EXPECT_EQ(hDIB, nullptr);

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
