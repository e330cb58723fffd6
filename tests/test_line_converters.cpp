// The line converters: CbYCrY to 32-bit and 24-bit BGR through the card's colour tables, and the
// grey copy.
#include <gtest/gtest.h>

#include <vector>

#include "capture/color_tables.h"
#include "image/converters.h"
#include "support/guarded_memory.h"
#include "support/sim_card_fixture.h"

namespace {

using Bytes = std::vector<BYTE>;
// Destinations are filled with this byte before a call, so a position past the last pixel that
// still holds it was not written.
constexpr BYTE kMarker = 0xA5;

// Shared by all the converter tests: the card's colour tables stand at gamma 1.0 unless a test
// rebuilds them, and the helpers return the whole destination, so callers can check the bytes
// behind the pixels too.
class LineConverters : public SimCardTest {
protected:
    void SetUp() override
    {
        SimCardTest::SetUp();
        // Comes after the base SetUp, which readies pCard. The literal colours expected below hold
        // only for gamma 1.0.
        ASSERT_EQ(noexp_TORMELI_buildColorTables(pCard, 1.0f), 0);
    }
    // Chroma order 1 (Cr first) through the window that the field rate picks.
    void setChromaOrder(int order)
    {
        // nFreq 1 selects wnd60Hz. The base 10 is even, so bit 0 of the start equals the order: 10
        // gives 0 and 11 gives 1.
        pCard->config.nFreq = 1;
        pCard->config.wnd60Hz.nStartX = 10 + order;
    }
    // Converts with the 32-bit converter into a marker-filled destination with room for `extra`
    // more pixels than asked, and returns all of it.
    Bytes convert32(const Bytes& src, LONG n, size_t extra = 1)
    {
        // A negative n counts as 0 here; cast straight to size_t it would ask for an enormous
        // buffer. With n = 2 and extra = 1 the buffer has 12 bytes, and bytes 8 to 11 must stay
        // markers.
        Bytes dst(4 * (size_t(n > 0 ? n : 0) + extra), kMarker);
        EXPECT_EQ(noexp_TORMELI_convertCbYCrYToBGR032(pCard, dst.data(), src.data(), n), 0);
        return dst;
    }
    Bytes convert24(const Bytes& src, LONG n, size_t extra = 1)
    {
        Bytes dst(3 * (size_t(n > 0 ? n : 0) + extra), kMarker);
        EXPECT_EQ(noexp_TORMELI_convertCbYCrYToBGR024(pCard, dst.data(), src.data(), n), 0);
        return dst;
    }
};

struct WorkedCase {
    const char* name;
    Bytes src;
    int order;
    // Each pixel is blue, green, red and a zero byte.
    Bytes bgr0;  // two pixels, 32-bit form
};

class WorkedValues : public LineConverters, public ::testing::WithParamInterface<WorkedCase> {};

// Known conversions at gamma 1.0.
TEST_P(WorkedValues, TwoPixels)
{
    const WorkedCase& c = GetParam();
    setChromaOrder(c.order);
    Bytes out = convert32(c.src, 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), c.bgr0);
    EXPECT_EQ(out[8], kMarker) << "written beyond the last pixel";

    Bytes out24 = convert24(c.src, 2);
    // Leaves out bytes 3 and 7, the zero fourth bytes, so one expected value serves both output
    // forms.
    const Bytes bgr{c.bgr0[0], c.bgr0[1], c.bgr0[2], c.bgr0[4], c.bgr0[5], c.bgr0[6]};
    EXPECT_EQ(Bytes(out24.begin(), out24.begin() + 6), bgr) << "24-bit form";
    EXPECT_EQ(out24[6], kMarker);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
}

// The two middle cases share their source bytes: order 0 reads 90 as Cb and 240 as Cr and gives
// red, order 1 swaps them and gives a blue. Y 235 yields 254, while Y 255 goes past the top of the
// range and is held at 255.
INSTANTIATE_TEST_SUITE_P(
    Gamma1, WorkedValues,
    ::testing::Values(
        WorkedCase{"BlackThenNearWhite", {128, 16, 128, 235}, 0, {0, 0, 0, 0, 254, 254, 254, 0}},
        WorkedCase{"RedInOrder0", {90, 81, 240, 81}, 0, {0, 0, 253, 0, 0, 0, 253, 0}},
        WorkedCase{"SameBytesInOrder1", {90, 81, 240, 81}, 1, {255, 62, 15, 0, 255, 62, 15, 0}},
        WorkedCase{"FullWhite", {128, 255, 128, 255}, 0, {255, 255, 255, 0, 255, 255, 255, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// An odd last pixel takes bytes 0 and 1 of its group and byte 2 of the group before: it equals
// the first pixel of a group made of those bytes.
TEST_F(LineConverters, OddCountTakesTheLastChromaFromTheGroupBefore)
{
    for (int order : {0, 1}) {
        setChromaOrder(order);
        const Bytes src{90, 81, 240, 100, 60, 200};
        const Bytes out = convert32(src, 3);
        // The third pixel of src has chroma 60 and Y 200 in its own group and takes 240 from
        // offset 2, in the group before. Written out as a full group that is 60, 200, 240, 200,
        // whose first pixel must match.
        const Bytes alone = convert32({60, 200, 240, 200}, 2);
        EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), Bytes(alone.begin(), alone.begin() + 4))
            << "order " << order;
        // The odd tail must not disturb the complete pair ahead of it.
        const Bytes pair = convert32(src, 2);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes(pair.begin(), pair.begin() + 8));
        EXPECT_EQ(out[12], kMarker);
        const Bytes out24 = convert24(src, 3);
        EXPECT_EQ(Bytes(out24.begin() + 6, out24.begin() + 9),
                  Bytes(alone.begin(), alone.begin() + 3));
        EXPECT_EQ(out24[9], kMarker);
    }
}

// One pixel has no group before it: its missing chroma is 128, and nothing outside its two bytes
// is read (inaccessible pages on both sides).
TEST_F(LineConverters, OnePixelReadsOnlyItsTwoBytes)
{
    for (int order : {0, 1}) {
        setChromaOrder(order);
        // For a single pixel, the byte that an odd last pixel borrows would lie two bytes before
        // the line. The Start block exposes a read in front of the line, the End block one behind
        // it.
        GuardedBytes line(2, GuardedBytes::Align::Start);
        line.data()[0] = 90;
        line.data()[1] = 81;
        GuardedBytes lineAtEnd(2, GuardedBytes::Align::End);
        lineAtEnd.data()[0] = 90;
        lineAtEnd.data()[1] = 81;
        // One expectation fits both orders, because the 128 stands in the place of the missing
        // chroma, Cr in order 0 and Cb in order 1.
        const Bytes expected = convert32({90, 81, 128, 81}, 2);
        for (BYTE* p : {line.data(), lineAtEnd.data()}) {
            Bytes dst(8, kMarker);
            ASSERT_EQ(noexp_TORMELI_convertCbYCrYToBGR032(pCard, dst.data(), p, 1), 0);
            EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 4), Bytes(expected.begin(), expected.begin() + 4));
            EXPECT_EQ(dst[4], kMarker);
            Bytes dst24(6, kMarker);
            ASSERT_EQ(noexp_TORMELI_convertCbYCrYToBGR024(pCard, dst24.data(), p, 1), 0);
            EXPECT_EQ(Bytes(dst24.begin(), dst24.begin() + 3), Bytes(expected.begin(), expected.begin() + 3));
        }
    }
}

// A line of n pixels reads source bytes 0 .. 2n - 1 and nothing after them, for every count.
TEST_F(LineConverters, ReadsNoFurtherThanTheLine)
{
    // The range mixes odd and even counts, so both the pair path and the odd last pixel run, with
    // and without a group before it.
    for (LONG n = 1; n <= 9; ++n) {
        GuardedBytes src(2 * size_t(n));
        for (size_t i = 0; i < src.size(); ++i)
            src.data()[i] = BYTE(37 * i + 11);
        GuardedBytes dst32(4 * size_t(n));
        GuardedBytes dst24(3 * size_t(n));
        GuardedBytes grey{size_t(n)};
        EXPECT_EQ(noexp_TORMELI_convertCbYCrYToBGR032(pCard, dst32.data(), src.data(), n), 0);
        EXPECT_EQ(noexp_TORMELI_convertCbYCrYToBGR024(pCard, dst24.data(), src.data(), n), 0);
        EXPECT_EQ(noexp_TORMELI_convertYToGray008(pCard, grey.data(), src.data(), n), 0);
        for (LONG i = 0; i < n; ++i) {
            ASSERT_EQ(dst32.data()[4 * i + 3], 0) << "fourth byte of pixel " << i;
            ASSERT_EQ(dst24.data()[3 * i], dst32.data()[4 * i]) << "count " << n << " pixel " << i;
            ASSERT_EQ(dst24.data()[3 * i + 2], dst32.data()[4 * i + 2]);
        }
    }
}

// The two starts of each case differ in bit 0, so reading the wrong window flips the result.
struct OrderCase {
    DWORD nStandard, nFreq, nStartX60, nStartX50;
    int order;  // expected
};

class ChromaOrderByFrequency : public LineConverters,
                               public ::testing::WithParamInterface<OrderCase> {};

// The chroma order is bit 0 of nStartX of the window the field rate picks, whatever the standard.
TEST_P(ChromaOrderByFrequency, PicksTheWindow)
{
    const OrderCase& c = GetParam();
    pCard->config.nStandard = c.nStandard;
    pCard->config.nFreq = c.nFreq;
    pCard->config.wnd60Hz.nStartX = c.nStartX60;
    pCard->config.wnd50Hz.nStartX = c.nStartX50;
    // These are the bytes of the red worked case, whose colour reveals the order used.
    const Bytes out = convert32({90, 81, 240, 81}, 2);
    const Bytes red{0, 0, 253}, other{255, 62, 15};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), c.order ? other : red);
}

// A start of 3 or 7 counts as order 1, since only bit 0 matters. The last case has nFreq 5, which
// picks the 50 Hz window just as 0 does.
INSTANTIATE_TEST_SUITE_P(Windows, ChromaOrderByFrequency,
                         ::testing::Values(OrderCase{0, 1, 1, 0, 1}, OrderCase{0, 1, 0, 1, 0},
                                           OrderCase{2, 1, 3, 0, 1}, OrderCase{1, 0, 1, 0, 0},
                                           OrderCase{1, 0, 0, 7, 1}, OrderCase{0, 5, 0, 1, 1}));

TEST_F(LineConverters, ColourCarriesTheGammaAndGreyDoesNot)
{
    // Replaces the tables that SetUp built. Chroma 128 is neutral, so all three colours follow Y:
    // 255 * sqrt(64 / 255) is about 127.7, rounded to 128.
    ASSERT_EQ(noexp_TORMELI_buildColorTables(pCard, 2.0f), 0);
    // Y 71 is the colour value 64, which gamma 2.0 maps to 128.
    const Bytes out = convert32({128, 71, 128, 71}, 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{128, 128, 128, 0}));

    ASSERT_EQ(noexp_TORMELI_buildColorTables(pCard, 2.2f), 0);
    // Grey input has one byte per pixel, so seven bytes are seven pixels. Values such as 0 and 255
    // must pass unchanged, not be clamped as colour is.
    const Bytes src{0, 1, 71, 128, 200, 255, 7};
    Bytes dst(8, kMarker);
    ASSERT_EQ(noexp_TORMELI_convertYToGray008(pCard, dst.data(), src.data(), 7), 0);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 7), src);
    EXPECT_EQ(dst[7], kMarker);
}

TEST_F(LineConverters, CountOfZeroOrLessWritesNothing)
{
    const Bytes src{90, 81, 240, 81};
    // Such counts are a success with nothing to do, so the calls return 0 and not an error code.
    for (LONG n : {0L, -1L, -100L}) {
        Bytes dst(8, kMarker);
        EXPECT_EQ(noexp_TORMELI_convertCbYCrYToBGR032(pCard, dst.data(), src.data(), n), 0);
        EXPECT_EQ(noexp_TORMELI_convertCbYCrYToBGR024(pCard, dst.data(), src.data(), n), 0);
        EXPECT_EQ(noexp_TORMELI_convertYToGray008(pCard, dst.data(), src.data(), n), 0);
        EXPECT_EQ(dst, Bytes(8, kMarker)) << "count " << n;
    }
}

using Converter = int(WINAPI*)(HTORMELI, BYTE*, const BYTE*, LONG);
// The three converters share one signature, so every refusal is checked on each of them.
const Converter kConverters[] = {noexp_TORMELI_convertCbYCrYToBGR032,
                                 noexp_TORMELI_convertCbYCrYToBGR024,
                                 noexp_TORMELI_convertYToGray008};

TEST_F(LineConverters, RefusalsWriteNothing)
{
    const Bytes src{90, 81, 240, 81};
    for (Converter convert : kConverters) {
        Bytes dst(8, kMarker);
        EXPECT_EQ(convert(nullptr, dst.data(), src.data(), 2), 5);
        EXPECT_EQ(convert(pCard, nullptr, src.data(), 2), 5);
        EXPECT_EQ(convert(pCard, dst.data(), nullptr, 2), 5);
        EXPECT_EQ(TORMELI_CardLastError(), 5);
        EXPECT_EQ(dst, Bytes(8, kMarker));
    }
    // Must follow the loop above: with the device closed, a null buffer is answered with 3 instead
    // of 5.
    closeDevice();
    for (Converter convert : kConverters) {
        Bytes dst(8, kMarker);
        EXPECT_EQ(convert(pCard, dst.data(), src.data(), 2), 3);
        EXPECT_EQ(convert(pCard, nullptr, src.data(), 2), 3) << "the device is tested first";
        EXPECT_EQ(dst, Bytes(8, kMarker));
    }
}

}  // namespace
