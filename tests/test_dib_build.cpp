// TORMELI_ConvertPixels2DIB: DIBs from frames laid out as the card's window describes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture/color_tables.h"
#include "image/converters.h"
#include "support/dib_helpers.h"
#include "support/guarded_memory.h"
#include "support/sim_card_fixture.h"
#include "tormeli.h"

namespace {

using Bytes = std::vector<BYTE>;

class DibBuild : public SimCardTest {
protected:
    void SetUp() override
    {
        SimCardTest::SetUp();
        ASSERT_EQ(noexp_TORMELI_buildColorTables(pCard, 1.0f), 0);
        pCard->config.nStandard = 1;  // window by standard: wnd60Hz
        pCard->config.nFreq = 1;      // window by frequency: wnd60Hz
    }

    void setWindow(DWORD nOutWidth, DWORD nOutHeight, DWORD nInHeight, DWORD bFrame, DWORD b8Bit)
    {
        TORMELI_Window& w = pCard->config.wnd60Hz;
        w.nInWidth = w.nOutWidth = nOutWidth;
        w.nOutHeight = nOutHeight;
        w.nInHeight = nInHeight;
        w.bFrame = bFrame;
        w.b8Bit = b8Bit;
    }

    // A frame of nBytes ending right before an inaccessible page, every byte distinct-ish.
    static void fillFrame(GuardedBytes& frame)
    {
        for (size_t i = 0; i < frame.size(); ++i)
            frame.data()[i] = BYTE(i * 7 + i / 251);
    }

    HGLOBAL convert(const GuardedBytes& frame, size_t nSize)
    {
        HGLOBAL hDIB = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(TORMELI_ConvertPixels2DIB(pCard, frame.data(), DWORD(nSize), &hDIB), 0);
        EXPECT_EQ(TORMELI_CardLastError(), 0);
        return hDIB;
    }
    HGLOBAL convert(const GuardedBytes& frame) { return convert(frame, frame.size()); }

    // A picture row as the converters make it from the frame line at `offset`.
    Bytes lineAsRow(const BYTE* pLine, DWORD nWidth, bool bGrey) const
    {
        Bytes row(bGrey ? nWidth : 3 * nWidth);
        if (bGrey)
            std::memcpy(row.data(), pLine, nWidth);
        else
            tormeli::convertCbYCrYLine<3>(row.data(), pLine, LONG(nWidth),
                                          tormeli::colorTablesOf(pCard),
                                          tormeli::chromaOrderOf(pCard));
        return row;
    }
};

// Row t of the picture, counted from the top, without its padding.
Bytes rowFromTop(const Bytes& dib, uint32_t nBits, uint32_t nStride, LONG nHeight, uint32_t nPixelBytes,
                 LONG t)
{
    const size_t at = nBits + size_t(nHeight - 1 - t) * nStride;
    return Bytes(dib.begin() + at, dib.begin() + at + nPixelBytes);
}

struct LayoutCase {
    const char* name;
    DWORD W, H, nInHeight, bFrame, b8Bit;
    uint32_t S;      // stride
    uint32_t P;      // line step in the frame
    uint32_t F;      // second field, with two fields
    size_t nFrame;   // bytes the frame holds: every line the picture takes
};

class DibLayout : public DibBuild, public ::testing::WithParamInterface<LayoutCase> {};

// Header, colour table and every row: row t from the top is frame line t (one field), or the
// second field's line t / 2 for even t and the first field's for odd t (two fields).
TEST_P(DibLayout, HeaderTableAndRows)
{
    const LayoutCase& c = GetParam();
    setWindow(c.W, c.H, c.nInHeight, c.bFrame, c.b8Bit);
    GuardedBytes frame(c.nFrame);
    fillFrame(frame);
    HGLOBAL hDIB = convert(frame);
    const bool bGrey = c.b8Bit != 0;
    const uint32_t nBits = bGrey ? 1064 : 40;
    dibtest::expectHandedOut(hDIB, nBits + size_t(c.S) * c.H);
    const Bytes dib = dibtest::blockBytes(hDIB);

    const BITMAPINFOHEADER h = dibtest::headerOf(hDIB);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, LONG(c.W));
    EXPECT_EQ(h.biHeight, LONG(c.H));
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, bGrey ? 8 : 24);
    EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(h.biSizeImage, c.S * c.H);
    EXPECT_EQ(h.biXPelsPerMeter, 5905);
    EXPECT_EQ(h.biYPelsPerMeter, 5905);
    EXPECT_EQ(h.biClrUsed, bGrey ? 256u : 0u);
    EXPECT_EQ(h.biClrImportant, h.biClrUsed);
    if (bGrey) {
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(dibtest::readWord(dib, 40 + 4 * i), i | i << 8 | i << 16) << "entry " << i;
    }

    const uint32_t nPixelBytes = bGrey ? c.W : 3 * c.W;
    for (LONG t = 0; t < LONG(c.H); ++t) {
        const size_t offset = c.bFrame ? (t % 2 ? 0 : c.F) + size_t(t / 2) * c.P : size_t(t) * c.P;
        ASSERT_EQ(rowFromTop(dib, nBits, c.S, LONG(c.H), nPixelBytes, t),
                  lineAsRow(frame.data() + offset, c.W, bGrey))
            << "row " << t << " from the top should be the frame line at " << offset;
        const size_t padding = nBits + size_t(c.H - 1 - t) * c.S + nPixelBytes;
        for (size_t i = padding; i < padding + (c.S - nPixelBytes); ++i)
            ASSERT_EQ(dib[i], 0) << "padding of row " << t;
    }
    GlobalFree(hDIB);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DibLayout,
    ::testing::Values(
        LayoutCase{"Colour720x480OneField", 720, 480, 480, 0, 0, 2160, 1440, 0, 480 * 1440},
        LayoutCase{"Grey720x480OneField", 720, 480, 480, 0, 1, 720, 720, 0, 480 * 720},
        LayoutCase{"Colour721Wide", 721, 10, 480, 0, 0, 2164, 1444, 0, 10 * 1444},
        LayoutCase{"Grey721Wide", 721, 10, 480, 0, 1, 724, 722, 0, 10 * 722},
        LayoutCase{"ColourTwoFields", 720, 480, 480, 1, 0, 2160, 1440, 345600, 345600 + 240 * 1440},
        LayoutCase{"GreyTwoFields", 720, 480, 480, 1, 1, 720, 720, 173056, 173056 + 240 * 720},
        LayoutCase{"FlagsCountWhenNonZero", 720, 480, 480, 2, 7, 720, 720, 173056, 173056 + 240 * 720},
        LayoutCase{"ColourTwoFieldsOddWidth", 5, 6, 480, 1, 0, 16, 12, 512, 512 + 3 * 12},
        LayoutCase{"TwoFieldsInputLimitReached", 720, 480, 240, 1, 0, 2160, 1440, 345600,
                   345600 + 240 * 1440}),
    [](const auto& info) { return std::string(info.param.name); });

struct StretchCase {
    const char* name;
    DWORD H, nInHeight, bFrame, b8Bit;
    uint32_t M;  // lines of the frame
    uint32_t F;  // second field
};

class DibStretch : public DibBuild, public ::testing::WithParamInterface<StretchCase> {};

// When the window asks for more than twice the lines the decoder takes from each field, the
// frame's M lines are stretched to H rows: the first and last rows are the frame's, and every
// other row lies between the two frame lines around its position k x (M - 1) / (H - 1).
TEST_P(DibStretch, StretchesTheFrameLinesLinearly)
{
    const StretchCase& c = GetParam();
    const DWORD W = 720;
    const bool bGrey = c.b8Bit != 0;
    const uint32_t P = bGrey ? W : 2 * W;
    const uint32_t R = c.bFrame ? c.M / 2 : c.M;
    setWindow(W, c.H, c.nInHeight, c.bFrame, c.b8Bit);
    GuardedBytes frame(size_t(c.bFrame ? c.F : 0) + size_t(R) * P);
    fillFrame(frame);
    HGLOBAL hDIB = convert(frame);
    const uint32_t nBits = bGrey ? 1064 : 40;
    const uint32_t S = bGrey ? W : 3 * W;
    dibtest::expectHandedOut(hDIB, nBits + size_t(S) * c.H);
    EXPECT_EQ(dibtest::headerOf(hDIB).biHeight, LONG(c.H));
    const Bytes dib = dibtest::blockBytes(hDIB);

    std::vector<Bytes> lines;  // the frame's lines in picture order, from the top
    for (uint32_t t = 0; t < c.M; ++t) {
        const size_t offset = c.bFrame ? (t % 2 ? 0 : c.F) + size_t(t / 2) * P : size_t(t) * P;
        lines.push_back(lineAsRow(frame.data() + offset, W, bGrey));
    }
    for (LONG k = 0; k < LONG(c.H); ++k) {
        const Bytes row = rowFromTop(dib, nBits, S, LONG(c.H), S, k);
        const double pos = double(k) * (c.M - 1) / (c.H - 1);
        const uint32_t i = uint32_t(pos);
        const double f = pos - i;
        for (size_t x = 0; x < row.size(); ++x) {
            const double a = lines[i][x];
            const double b = i + 1 < c.M ? lines[i + 1][x] : a;
            const double expected = a + (b - a) * f;
            ASSERT_LE(std::fabs(row[x] - expected), 0.5 + 1e-9)
                << "row " << k << " byte " << x << ": " << int(row[x]) << " for " << expected;
        }
    }
    EXPECT_EQ(rowFromTop(dib, nBits, S, LONG(c.H), S, 0), lines.front());
    EXPECT_EQ(rowFromTop(dib, nBits, S, LONG(c.H), S, LONG(c.H) - 1), lines.back());
    GlobalFree(hDIB);
}

INSTANTIATE_TEST_SUITE_P(Windows, DibStretch,
                         ::testing::Values(StretchCase{"OneField52Lines", 480, 100, 0, 0, 52, 0},
                                           StretchCase{"TwoFields104Lines", 480, 100, 1, 0, 104, 75264},
                                           StretchCase{"GreyTwoFields", 480, 100, 1, 1, 104, 37888},
                                           StretchCase{"OneField122Lines", 480, 240, 0, 0, 122, 0},
                                           StretchCase{"GreyOneField", 481, 100, 0, 1, 52, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaves a small block full of 0xFF bytes free on the heap, for the next allocation to reuse.
void dirtyTheHeap(SIZE_T nBytes)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, nBytes);
    std::memset(GlobalLock(h), 0xFF, nBytes);
    GlobalUnlock(h);
    GlobalFree(h);
}

// Two fields with an odd height weave 2 x (H / 2) rows: the bottom row is written as zero, as is
// every row's padding.
TEST_F(DibBuild, OddHeightWithTwoFieldsLeavesAZeroBottomRow)
{
    setWindow(5, 5, 480, 1, 0);
    GuardedBytes frame(512 + 2 * 12);
    fillFrame(frame);
    dirtyTheHeap(40 + 16 * 5);
    HGLOBAL hDIB = convert(frame);
    const Bytes dib = dibtest::blockBytes(hDIB);
    ASSERT_EQ(dib.size(), 40u + 16 * 5);
    EXPECT_EQ(Bytes(dib.begin() + 40, dib.begin() + 56), Bytes(16, 0)) << "bottom row";
    EXPECT_EQ(rowFromTop(dib, 40, 16, 5, 15, 0), lineAsRow(frame.data() + 512, 5, false));
    EXPECT_EQ(rowFromTop(dib, 40, 16, 5, 15, 3), lineAsRow(frame.data() + 12, 5, false));
    for (LONG t = 0; t < 4; ++t)
        EXPECT_EQ(dib[40 + size_t(4 - t) * 16 + 15], 0) << "padding of row " << t;
    GlobalFree(hDIB);
}

// Only whole lines inside the given frame size are read; rows the frame cannot supply are zero.
// The frame ends at an inaccessible page, so a read beyond it would fault.
TEST_F(DibBuild, ReadsOnlyLinesInsideTheFrameSize)
{
    struct Case {
        DWORD bFrame, b8Bit;
        size_t nFrame;
        std::vector<bool> rowHasLine;  // from the top, for H 6
    };
    const Case cases[] = {
        {0, 0, 3 * 1440 + 1439, {true, true, true, false, false, false}},
        {0, 1, 2 * 720, {true, true, false, false, false, false}},
        {1, 0, 2 * 1440, {false, true, false, true, false, false}},  // F 4608: beyond
        {1, 1, 2560 + 720, {true, true, false, true, false, true}},  // F 2560 with M 6
        {0, 0, 0, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        setWindow(720, 6, 480, c.bFrame, c.b8Bit);
        GuardedBytes frame(c.nFrame);
        fillFrame(frame);
        HGLOBAL hDIB = convert(frame);
        const bool bGrey = c.b8Bit != 0;
        const uint32_t nBits = bGrey ? 1064 : 40, S = bGrey ? 720 : 2160;
        const Bytes dib = dibtest::blockBytes(hDIB);
        for (LONG t = 0; t < 6; ++t) {
            const Bytes row = rowFromTop(dib, nBits, S, 6, S, t);
            const size_t P = bGrey ? 720 : 1440, F = bGrey ? 2560 : 4608;
            const size_t offset = c.bFrame ? (t % 2 ? 0 : F) + size_t(t / 2) * P : size_t(t) * P;
            const Bytes expected = c.rowHasLine[t]
                                       ? lineAsRow(frame.data() + offset, 720, bGrey)
                                       : Bytes(S, 0);
            EXPECT_EQ(row, expected) << "row " << t << " of frame size " << c.nFrame;
        }
        GlobalFree(hDIB);
    }
}

// The DIB's sizes follow the window by standard, the chroma order the window by frequency.
TEST_F(DibBuild, WindowByStandardShapesAndFrequencyOrdersTheChroma)
{
    pCard->config.nStandard = 1;
    pCard->config.nFreq = 0;
    setWindow(2, 1, 480, 0, 0);     // wnd60Hz: the DIB's shape
    pCard->config.wnd50Hz.nOutWidth = 100;
    pCard->config.wnd50Hz.nOutHeight = 100;
    pCard->config.wnd50Hz.nStartX = 1;  // Cr first
    GuardedBytes frame(4);
    const BYTE group[] = {90, 81, 240, 81};
    std::memcpy(frame.data(), group, 4);
    HGLOBAL hDIB = convert(frame);
    const BITMAPINFOHEADER h = dibtest::headerOf(hDIB);
    EXPECT_EQ(h.biWidth, 2);
    EXPECT_EQ(h.biHeight, 1);
    const Bytes dib = dibtest::blockBytes(hDIB);
    EXPECT_EQ(Bytes(dib.begin() + 40, dib.end()), (Bytes{255, 62, 15, 255, 62, 15, 0, 0}));
    GlobalFree(hDIB);
}

TEST_F(DibBuild, RefusesNullArguments)
{
    setWindow(4, 2, 480, 0, 0);
    BYTE frame[16] = {};
    HGLOBAL hDIB = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(TORMELI_ConvertPixels2DIB(nullptr, frame, sizeof frame, &hDIB), 5);
    EXPECT_EQ(TORMELI_ConvertPixels2DIB(pCard, nullptr, sizeof frame, &hDIB), 5);
    EXPECT_EQ(TORMELI_ConvertPixels2DIB(pCard, frame, sizeof frame, nullptr), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_EQ(hDIB, reinterpret_cast<HGLOBAL>(1)) << "a refused argument leaves *phDIB alone";
}

// Pictures that the DIB format cannot carry are refused before anything is allocated.
TEST_F(DibBuild, RefusesSizesBeyondSigned32Bits)
{
    struct Case {
        DWORD W, H, b8Bit;
    };
    const Case cases[] = {{0x80000000u, 1, 1}, {1, 0x80000000u, 1}, {30000, 30000, 0},
                          {0xFFFFFFFFu, 0xFFFFFFFFu, 0}};
    BYTE frame[16] = {};
    for (const Case& c : cases) {
        setWindow(c.W, c.H, 0xFFFFFFFFu, 0, c.b8Bit);
        HGLOBAL hDIB = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(TORMELI_ConvertPixels2DIB(pCard, frame, sizeof frame, &hDIB), 5)
            << c.W << " x " << c.H;
        EXPECT_EQ(hDIB, nullptr);
    }
}

// A block the system cannot give: 4, with the Windows error stored, and no handle.
TEST_F(DibBuild, AllocationFailureIs4)
{
    setWindow(23000, 31000, 0xFFFFFFFFu, 0, 0);  // 2.14e9 bytes: fits 31 bits, not the process
    BYTE frame[16] = {};
    HGLOBAL hDIB = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(TORMELI_ConvertPixels2DIB(pCard, frame, sizeof frame, &hDIB), 4);
    EXPECT_EQ(hDIB, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), 4);
    EXPECT_NE(TORMELI_SystemLastError(), 0u);
}

// A new DIB replaces the caller's handle without freeing the one it held.
TEST_F(DibBuild, EarlierDibStaysAllocated)
{
    setWindow(4, 2, 480, 0, 1);
    GuardedBytes frame(8);
    fillFrame(frame);
    HGLOBAL hFirst = convert(frame);
    HGLOBAL hDIB = hFirst;
    ASSERT_EQ(TORMELI_ConvertPixels2DIB(pCard, frame.data(), 8, &hDIB), 0);
    EXPECT_NE(hDIB, hFirst);
    EXPECT_EQ(GlobalSize(hFirst), 1064u + 8);
    GlobalFree(hFirst);
    GlobalFree(hDIB);
}

// With the device closed the converters refuse every row: the DIB still comes, with zero rows.
TEST_F(DibBuild, ClosedDeviceGivesZeroRows)
{
    setWindow(3, 2, 480, 0, 0);
    GuardedBytes frame(16);
    fillFrame(frame);
    closeDevice();
    dirtyTheHeap(40 + 12 * 2);
    HGLOBAL hDIB = convert(frame);
    const Bytes dib = dibtest::blockBytes(hDIB);
    EXPECT_EQ(Bytes(dib.begin() + 40, dib.end()), Bytes(24, 0));
    GlobalFree(hDIB);
}

}  // namespace
