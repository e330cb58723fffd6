// The search for the picture inside a dark border, the 4:3 growth and the conversion into window
// units, on pictures built here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/crop.h"

using tormeli::CropBox;
using tormeli::CropWindow;

namespace {

// A 24-bit bottom-up picture, black unless painted.
class TestPicture {
public:
    TestPicture(int32_t nWidth, int32_t nHeight, uint8_t byPadding = 0)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_nStep(tormeli::cropRowStep(nWidth)),
          m_bytes(size_t(m_nStep) * nHeight, byPadding)
    {
        for (int32_t r = 0; r < nHeight; ++r)
            for (int32_t c = 0; c < nWidth; ++c)
                set(r, c, 0, 0, 0);
    }

    void set(int32_t nRow, int32_t nColumn, uint8_t b, uint8_t g, uint8_t r)
    {
        uint8_t* p = &m_bytes[size_t(m_nHeight - 1 - nRow) * m_nStep + size_t(nColumn) * 3];
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }

    // Paints rows top..bottom and columns left..right (all included).
    void paint(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t b, uint8_t g,
               uint8_t r)
    {
        for (int32_t y = top; y <= bottom; ++y)
            for (int32_t x = left; x <= right; ++x)
                set(y, x, b, g, r);
    }
    void paintGrey(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t v = 200)
    {
        paint(top, left, bottom, right, v, v, v);
    }

    CropBox find(int32_t nThreshold) const
    {
        return tormeli::findPictureBox(m_bytes.data(), m_nWidth, m_nHeight, nThreshold);
    }

    int32_t width() const { return m_nWidth; }
    int32_t height() const { return m_nHeight; }

private:
    int32_t m_nWidth;
    int32_t m_nHeight;
    uint32_t m_nStep;
    std::vector<uint8_t> m_bytes;
};

std::string describe(const CropBox& b)
{
    return "top " + std::to_string(b.top) + ", left " + std::to_string(b.left) + ", bottom " +
           std::to_string(b.bottom) + ", right " + std::to_string(b.right);
}

std::vector<uint32_t> words(const CropWindow& w)
{
    return {w.nStartX, w.nInWidth, w.nStartY, w.nInHeight};
}

// The whole crop as the library runs it: search, optional growth, window units.
struct CropResult {
    bool bGrown;
    std::vector<uint32_t> window;
};

CropResult crop(const TestPicture& picture, bool bFit43, int32_t nThreshold, bool b60Hz)
{
    CropBox box = picture.find(nThreshold);
    bool bGrown = true;
    if (bFit43)
        bGrown = tormeli::growBoxTo43(box, picture.width(), picture.height());
    return {bGrown, words(tormeli::boxToWindow(box, b60Hz))};
}

}  // namespace

TEST(CropLuminance, WeightsInDoublePrecisionTruncated)
{
    EXPECT_EQ(76, tormeli::cropLuminance(0, 0, 255)) << "pure red";
    EXPECT_EQ(29, tormeli::cropLuminance(255, 0, 0)) << "pure blue";
    EXPECT_EQ(149, tormeli::cropLuminance(0, 255, 0)) << "pure green";
    EXPECT_EQ(15, tormeli::cropLuminance(16, 16, 16))
        << "0.587x16 + 0.299x16 + 0.114x16 is 15.999999999999998 in double precision";
    EXPECT_EQ(20, tormeli::cropLuminance(20, 20, 20));
    EXPECT_EQ(255, tormeli::cropLuminance(255, 255, 255));
    EXPECT_EQ(0, tormeli::cropLuminance(0, 0, 0));
}

TEST(CropLuminance, ThresholdDecidesWhichPixelsArePicture)
{
    // Red (76) is above 50, blue (29) is not.
    TestPicture red(640, 480);
    red.paint(100, 40, 379, 599, 0, 0, 255);
    EXPECT_EQ(describe({100, 40, 379, 599}), describe(red.find(50)));

    TestPicture blue(640, 480);
    blue.paint(100, 40, 379, 599, 255, 0, 0);
    EXPECT_EQ(describe({0, 0, 479, 639}), describe(blue.find(50)));

    // A luminance equal to the threshold is not above it.
    TestPicture grey(640, 480);
    grey.paintGrey(100, 40, 379, 599, 20);
    EXPECT_EQ(describe({0, 0, 479, 639}), describe(grey.find(20)));
    EXPECT_EQ(describe({100, 40, 379, 599}), describe(grey.find(19)));
}

struct RectCase {
    const char* name;
    bool b60Hz;
    int32_t top, left, bottom, right;  // the grey 200 rectangle
    bool bFit43;
    std::vector<uint32_t> expected;    // nStartX, nInWidth, nStartY, nInHeight
};

void PrintTo(const RectCase& c, std::ostream* os) { *os << c.name; }

class CropRectangles : public ::testing::TestWithParam<RectCase> {};

TEST_P(CropRectangles, GiveTheWindow)
{
    const RectCase& c = GetParam();
    TestPicture picture(c.b60Hz ? 640 : 768, c.b60Hz ? 480 : 576);
    picture.paintGrey(c.top, c.left, c.bottom, c.right);
    const CropResult result = crop(picture, c.bFit43, 40, c.b60Hz);
    EXPECT_TRUE(result.bGrown);
    EXPECT_EQ(c.expected, result.window) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CropRectangles,
    ::testing::Values(
        RectCase{"wide_60", true, 100, 40, 379, 599, false, {44, 614, 100, 279}},
        RectCase{"wide_60_grown_71_down_70_up", true, 100, 40, 379, 599, true, {44, 614, 30, 420}},
        RectCase{"tall_60", true, 10, 20, 469, 619, false, {22, 658, 10, 459}},
        RectCase{"tall_60_grown_7_left_6_right", true, 10, 20, 469, 619, true, {14, 673, 10, 459}},
        RectCase{"odd_starts_60_round_up", true, 11, 21, 469, 619, false, {24, 656, 12, 457}},
        RectCase{"one_pixel_border_60", true, 1, 1, 479, 639, false, {2, 700, 2, 477}},
        RectCase{"odd_starts_50_round_down", false, 13, 21, 560, 750, false, {18, 670, 12, 549}},
        RectCase{"tall_50_grown_one_left", false, 13, 21, 560, 750, true, {18, 670, 12, 549}},
        RectCase{"one_pixel_border_50", false, 1, 1, 575, 767, false, {0, 704, 0, 576}},
        RectCase{"whole_60", true, 0, 0, 479, 639, false, {0, 702, 0, 479}},
        RectCase{"whole_60_bottom_grows_to_H", true, 0, 0, 479, 639, true, {0, 702, 0, 480}},
        RectCase{"whole_50", false, 0, 0, 575, 767, false, {0, 704, 0, 576}},
        RectCase{"whole_50_bottom_grows_to_H", false, 0, 0, 575, 767, true, {0, 704, 0, 577}},
        RectCase{"top_rows_60_top_stays", true, 0, 0, 400, 639, true, {0, 702, 0, 480}},
        RectCase{"top_rows_60", true, 0, 0, 400, 639, false, {0, 702, 0, 400}},
        RectCase{"left_columns_60_left_stays", true, 0, 0, 479, 400, true, {0, 702, 0, 479}},
        RectCase{"band_twice_as_wide_stays", true, 200, 0, 280, 639, true, {0, 702, 200, 80}}),
    [](const ::testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

TEST(CropSearch, GrowthStepsBottomFirstThenTop)
{
    TestPicture picture(640, 480);
    picture.paintGrey(100, 40, 379, 599);
    CropBox box = picture.find(40);
    ASSERT_TRUE(tormeli::growBoxTo43(box, 640, 480));
    EXPECT_EQ(describe({30, 40, 450, 599}), describe(box)) << "71 steps down, 70 up";

    TestPicture tall(640, 480);
    tall.paintGrey(10, 20, 469, 619);
    box = tall.find(40);
    ASSERT_TRUE(tormeli::growBoxTo43(box, 640, 480));
    EXPECT_EQ(describe({10, 13, 469, 625}), describe(box)) << "7 steps left, 6 right";
}

TEST(CropSearch, NoPicturePixelGivesTheWholePicture)
{
    for (const bool b60Hz : {true, false}) {
        const int32_t w = b60Hz ? 640 : 768, h = b60Hz ? 480 : 576;
        TestPicture dark(w, h);
        dark.paintGrey(100, 100, 300, 300, 255);
        const CropBox whole{0, 0, h - 1, w - 1};
        EXPECT_EQ(describe(whole), describe(dark.find(255))) << "threshold 255: no pixel above";
        EXPECT_EQ(describe(whole), describe(dark.find(1000))) << "threshold 1000";
        EXPECT_EQ(describe(whole), describe(dark.find(-1))) << "negative: every pixel above";

        const std::vector<uint32_t> expectedFit =
            b60Hz ? std::vector<uint32_t>{0, 702, 0, 480} : std::vector<uint32_t>{0, 704, 0, 577};
        const CropResult result = crop(dark, true, 255, b60Hz);
        EXPECT_TRUE(result.bGrown);
        EXPECT_EQ(expectedFit, result.window);
    }
}

TEST(CropSearch, MiddleRowsAndColumnIsNeverAnEdge)
{
    struct Case {
        int32_t top, left, bottom, right;  // a grey band
        CropBox expected;
    };
    const Case cases[] = {
        {238, 0, 238, 639, {238, 0, 479, 639}},  // last row the top scan sees
        {239, 0, 241, 639, {0, 0, 479, 639}},    // rows H/2-1..H/2+1: no row scan sees them
        {242, 0, 242, 639, {0, 0, 242, 639}},    // last row the bottom scan sees
        {0, 319, 479, 319, {0, 319, 479, 639}},  // last column the left scan sees
        {0, 320, 479, 320, {0, 0, 479, 639}},    // column W/2: neither column scan sees it
        {0, 321, 479, 321, {0, 0, 479, 321}},    // last column the right scan sees
    };
    for (const Case& c : cases) {
        TestPicture picture(640, 480);
        picture.paintGrey(c.top, c.left, c.bottom, c.right);
        EXPECT_EQ(describe(c.expected), describe(picture.find(40)))
            << "band rows " << c.top << "-" << c.bottom << ", columns " << c.left << "-"
            << c.right;
    }
}

TEST(CropSearch, RowsStepOverTheirPadding)
{
    // Width 7: rows of 21 bytes padded to 24; the padding is bright and must not count.
    TestPicture picture(7, 10, 255);
    picture.set(2, 1, 200, 200, 200);
    EXPECT_EQ(describe({2, 1, 9, 6}), describe(picture.find(40)));
}

TEST(CropSearch, BoxThatCannotReach43Fails)
{
    // Taller than 4:3 with the left at 0: the right grows to the width and stops.
    TestPicture tall(4, 100);
    tall.paintGrey(0, 0, 99, 3);
    CropBox box = tall.find(40);
    EXPECT_FALSE(tormeli::growBoxTo43(box, 4, 100));
    EXPECT_EQ(describe({0, 0, 99, 4}), describe(box));

    // Wider than 4:3 (but less than twice) with the top at 0: the bottom grows to the height.
    TestPicture wide(8, 4);
    wide.paintGrey(0, 0, 3, 7);
    box = wide.find(40);
    EXPECT_FALSE(tormeli::growBoxTo43(box, 8, 4));
    EXPECT_EQ(describe({0, 0, 4, 7}), describe(box));
}

TEST(CropSearch, PictureOneLineHighKeepsItsBox)
{
    TestPicture line(5, 1);
    line.paintGrey(0, 0, 0, 4);
    CropBox box = line.find(40);
    EXPECT_EQ(describe({0, 0, 0, 4}), describe(box));
    EXPECT_TRUE(tormeli::growBoxTo43(box, 5, 1));
    EXPECT_EQ(describe({0, 0, 0, 4}), describe(box));
}

// A 32-bit build computes on the x87 unit, whose precision and rounding a host process may have
// set to anything: 64-bit precision after MinGW's start-up, 24-bit after Direct3D 9 has created a
// device. The crop must come out as in double precision under each, and leave the control word as
// it found it. The references compute in the SSE2 unit, whose arithmetic is plain double
// precision (the machine that runs the tests has it; the library must not need it).
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
namespace {

uint16_t x87ControlWord()
{
    uint16_t w;
    __asm__ __volatile__("fnstcw %0" : "=m"(w));
    return w;
}

// Sets the calling thread's x87 control word for a scope.
class HostControlWord {
public:
    explicit HostControlWord(uint16_t w) : m_wSaved(x87ControlWord()) { load(w); }
    ~HostControlWord() { load(m_wSaved); }
    HostControlWord(const HostControlWord&) = delete;
    HostControlWord& operator=(const HostControlWord&) = delete;

private:
    static void load(uint16_t w) { __asm__ __volatile__("fldcw %0" : : "m"(w) : "memory"); }
    uint16_t m_wSaved;
};

// All exceptions masked; precision (bits 8-9) and rounding (bits 10-11) as hosts set them.
struct HostCase {
    const char* name;
    uint16_t w;
};
const HostCase kHosts[] = {
    {"64-bit precision, to nearest (MinGW's start-up)", 0x037F},
    {"24-bit precision, to nearest (Direct3D 9)", 0x007F},
    {"53-bit precision, to nearest (Microsoft's start-up)", 0x027F},
    {"64-bit precision, rounding down", 0x077F},
    {"53-bit precision, rounding up", 0x0A7F},
    {"64-bit precision, truncating", 0x0F7F},
};

__attribute__((target("sse2,fpmath=sse"), noinline)) int32_t doubleLuminance(uint8_t b, uint8_t g,
                                                                              uint8_t r)
{
    double fY = 0.587 * g;
    fY = fY + 0.299 * r;
    fY = fY + 0.114 * b;
    return static_cast<int32_t>(fY);
}

// n x 1.1 (60 Hz) or n x 0.9166666666666666 (50 Hz), truncated.
__attribute__((target("sse2,fpmath=sse"), noinline)) int32_t doubleProduct(int32_t n, bool b60Hz)
{
    return static_cast<int32_t>(n * (b60Hz ? 1.1 : 0.9166666666666666));
}

}  // namespace

TEST(CropDoublePrecision, LuminanceOfEveryPixelUnderEveryHostControlWord)
{
    for (const HostCase& host : kHosts) {
        HostControlWord hostWord(host.w);
        int nWrong = 0;
        std::string first;
        for (int b = 0; b < 256; ++b)
            for (int g = 0; g < 256; ++g)
                for (int r = 0; r < 256; ++r) {
                    const int32_t expected = doubleLuminance(uint8_t(b), uint8_t(g), uint8_t(r));
                    const int32_t got = tormeli::cropLuminance(uint8_t(b), uint8_t(g), uint8_t(r));
                    if (got != expected && nWrong++ == 0)
                        first = "blue " + std::to_string(b) + ", green " + std::to_string(g) +
                                ", red " + std::to_string(r) + ": " + std::to_string(got) +
                                " instead of " + std::to_string(expected);
                }
        EXPECT_EQ(0, nWrong) << host.name << ", the first " << first;
        EXPECT_EQ(host.w, x87ControlWord()) << host.name << ": the control word is put back";
    }
}

TEST(CropDoublePrecision, WindowColumnsOfEveryEdgeUnderEveryHostControlWord)
{
    for (const HostCase& host : kHosts) {
        HostControlWord hostWord(host.w);
        for (int32_t n = 0; n <= 768; ++n) {
            // The right edge alone gives x1 (the left is 0), the left edge alone gives x0.
            const int32_t x60 = doubleProduct(n, true);
            const int32_t x50 = doubleProduct(n, false);
            EXPECT_EQ(uint32_t(x60), tormeli::boxToWindow({0, 0, 0, n}, true).nInWidth)
                << host.name << ", right edge " << n << " x 1.1";
            EXPECT_EQ(uint32_t(x60 + (x60 & 1)), tormeli::boxToWindow({0, n, 0, 768}, true).nStartX)
                << host.name << ", left edge " << n << " x 1.1";
            EXPECT_EQ(uint32_t(x50 + 1), tormeli::boxToWindow({0, 0, 0, n}, false).nInWidth)
                << host.name << ", right edge " << n << " x 0.9166666666666666";
            EXPECT_EQ(uint32_t(x50 - (x50 & 1)),
                      tormeli::boxToWindow({0, n, 0, 768}, false).nStartX)
                << host.name << ", left edge " << n << " x 0.9166666666666666";
        }
        EXPECT_EQ(host.w, x87ControlWord()) << host.name << ": the control word is put back";
    }
}

TEST(CropDoublePrecision, SearchUnderEveryHostControlWord)
{
    // A grey 16 ring (luminance 15.999999999999998, so 15) around the grey 200 picture: with a
    // threshold of 15 the ring is border.
    TestPicture picture(640, 480);
    picture.paintGrey(50, 30, 429, 609, 16);
    picture.paintGrey(100, 40, 379, 599, 200);
    for (const HostCase& host : kHosts) {
        HostControlWord hostWord(host.w);
        EXPECT_EQ(describe({100, 40, 379, 599}), describe(picture.find(15))) << host.name;
        EXPECT_EQ(host.w, x87ControlWord()) << host.name << ": the control word is put back";
    }
}
#endif
