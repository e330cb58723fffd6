// From the camera to the picture: a coded scene in the simulated card, a prepare call and a
// snapshot, then TORMELI_GetDIB and lv_TORMELI_GetDIBits. Every pixel of the coded scene tells
// its frame line and column, so each row shows where it came from.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image/converters.h"
#include "support/dib_helpers.h"
#include "support/open_card.h"
#include "tormeli.h"

namespace {

using Bytes = std::vector<BYTE>;

// The coded scene as the decoder samples it: black outside its 720 x 480 pixels.
sim::Pixel scenePixel(int x, int line)
{
    if (x < 0 || x >= 720 || line < 0 || line >= 480)
        return sim::Scene::kBlack;
    return sim::Scene::coded().at(x, line, 480);
}
BYTE lumaOfLine(int line) { return scenePixel(0, line).y; }

class ImageScene : public OpenCardTest {
protected:
    void SetUp() override
    {
        OpenCardTest::SetUp();
        frames.setScene(sim::Scene::coded());
    }
    // Prepares with `wnd` as the 60 Hz window (the simulated signal has 60 Hz fields) and snaps.
    void snap(DWORD W, DWORD H, DWORD nInHeight, DWORD bFrame, DWORD b8Bit, DWORD nStartX = 0)
    {
        TORMELI_Config config = defaultConfig();
        config.wnd60Hz = {sizeof(TORMELI_Window), nStartX, W, W, 0, nInHeight, H, bFrame, b8Bit};
        prepare(config);
        ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    }
    Bytes dibBytes()
    {
        HGLOBAL hDIB = nullptr;
        EXPECT_EQ(TORMELI_GetDIB(pCard, &hDIB), 0);
        Bytes bytes = dibtest::blockBytes(hDIB);
        GlobalFree(hDIB);
        return bytes;
    }
    Bytes rowBytes(size_t n)
    {
        Bytes memory(n);
        EXPECT_EQ(lv_TORMELI_GetDIBits(pCard, memory.data()), 0);
        return memory;
    }
    // The 32-bit colour pixels of scene line `line` from column x0 on, as the converters make
    // them from the scene's samples (chroma of each pair from its first pixel).
    Bytes sceneLine32(int line, int x0, DWORD W) const
    {
        Bytes src(2 * W);
        for (DWORD i = 0; i < W; i += 2) {
            const sim::Pixel a = scenePixel(x0 + int(i), line);
            const sim::Pixel b = scenePixel(x0 + int(i) + 1, line);
            src[2 * i] = a.cb;
            src[2 * i + 1] = a.y;
            src[2 * i + 2] = a.cr;
            src[2 * i + 3] = b.y;
        }
        Bytes out(4 * W);
        tormeli::convertCbYCrYLine<4>(out.data(), src.data(), LONG(W), tormeli::colorTablesOf(pCard),
                                      tormeli::ChromaOrder::CbFirst);
        return out;
    }
};

// Frame line of picture row t: one field of 480 lines scaled from 242 (v = 516) takes the odd
// frame lines; two fields of 240 lines (v = 1032) weave the even field's line over the odd one.
int lineOfOneField(int t) { return 2 * (t * 516 / 1024) + 1; }
int lineOfTwoFields(int t) { return 2 * ((t / 2) * 1032 / 1024) + (t % 2); }

class ImageSceneGrey : public ImageScene, public ::testing::WithParamInterface<DWORD> {};

// Grey rows carry the scene's luminance, which tells the frame line of each row.
TEST_P(ImageSceneGrey, RowsShowTheirFrameLines)
{
    const DWORD bFrame = GetParam();
    snap(720, 480, 480, bFrame, 1);
    const Bytes dib = dibBytes();
    const Bytes rows = rowBytes(720 * 480);
    for (int t = 0; t < 480; ++t) {
        const BYTE y = lumaOfLine(bFrame ? lineOfTwoFields(t) : lineOfOneField(t));
        ASSERT_EQ(Bytes(dib.begin() + 1064 + (479 - t) * 720, dib.begin() + 1064 + (480 - t) * 720),
                  Bytes(720, y)) << "DIB row " << t << " from the top";
        ASSERT_EQ(Bytes(rows.begin() + t * 720, rows.begin() + (t + 1) * 720), Bytes(720, y))
            << "row " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, ImageSceneGrey, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param ? "TwoFields" : "OneField"; });

struct ColourCase {
    const char* name;
    DWORD bFrame;
    DWORD nStartX;  // bit 0: chroma order
};

class ImageSceneColour : public ImageScene, public ::testing::WithParamInterface<ColourCase> {};

// Colour rows carry the scene's pixels through the colour tables, whichever chroma order the
// window's start gives the decoder; the DIB's rows are the same pixels without the fourth byte.
TEST_P(ImageSceneColour, RowsCarryTheScene)
{
    const ColourCase& c = GetParam();
    snap(720, 480, 480, c.bFrame, 0, c.nStartX);
    const Bytes dib = dibBytes();
    const Bytes rows = rowBytes(2880 * 480);
    for (int t = 0; t < 480; ++t) {
        const int line = c.bFrame ? lineOfTwoFields(t) : lineOfOneField(t);
        const Bytes expected = sceneLine32(line, int(c.nStartX), 720);
        ASSERT_EQ(Bytes(rows.begin() + t * 2880, rows.begin() + (t + 1) * 2880), expected)
            << "row " << t << " should show scene line " << line;
        const size_t at = 40 + size_t(479 - t) * 2160;
        for (int x = 0; x < 720; ++x)
            ASSERT_EQ(Bytes(dib.begin() + at + 3 * x, dib.begin() + at + 3 * x + 3),
                      Bytes(expected.begin() + 4 * x, expected.begin() + 4 * x + 3))
                << "DIB row " << t << " pixel " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, ImageSceneColour,
                         ::testing::Values(ColourCase{"OneFieldOrder0", 0, 0},
                                           ColourCase{"OneFieldOrder1", 0, 1},
                                           ColourCase{"TwoFieldsOrder0", 1, 0},
                                           ColourCase{"TwoFieldsOrder1", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window of 100 input lines asked for 480 output lines: the decoder delivers 52 unscaled lines
// per field, and the DIB stretches them to 480 rows, first and last rows the fields' own.
TEST_F(ImageScene, ShortWindowIsStretched)
{
    for (DWORD bFrame : {0u, 1u}) {
        snap(720, 480, 100, bFrame, 1);
        const Bytes dib = dibBytes();
        const int M = bFrame ? 104 : 52;
        auto lineOf = [&](int m) { return bFrame ? m : 2 * m + 1; };  // frame line of DIB line m
        for (int k = 0; k < 480; ++k) {
            const double pos = double(k) * (M - 1) / 479;
            const double expected = lineOf(int(pos)) + (pos - int(pos)) * (bFrame ? 1 : 2);
            const BYTE got = dib[1064 + size_t(479 - k) * 720 + 360];
            ASSERT_LE(std::fabs(got - expected), 0.5 + 1e-9)
                << "two fields " << bFrame << ", row " << k << ": " << int(got) << " for " << expected;
        }
        EXPECT_EQ(dib[1064 + 479 * 720], lineOf(0)) << "top row";
        EXPECT_EQ(dib[1064], lineOf(M - 1)) << "bottom row";
    }
}

}  // namespace
