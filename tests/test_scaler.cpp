// Programming the decoder's scaler for a window: the 42 requests and their register bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "capture/scaler.h"
#include "support/sim_card_fixture.h"
#include "tormeli.h"

using Access = sim::Decoder::Access;

namespace {

// The seeds have bits set where the masks act, so a missed mask shows: 0xFF becomes 0xFC or 0xF8,
// 0x5B becomes 0x58, and 0x7E becomes 0x5A.
constexpr BYTE kFormatSeed = 0xFF, kControlASeed = 0x5B, kControlBSeed = 0x7E;

// What one window asks of the scaler, as worked out by hand.
struct Expected {
    // The values follow from the window by integer arithmetic: l is half the input height plus 2,
    // pre is inW / w but at least 1, inc is inW * 1024 / (w * pre), and v is l * 1024 / h. For
    // widths 720 to 320 and heights 480 to 240, pre is 2, inc is 737280 / 640 = 1152 and v is
    // 247808 / 240 = 1032.
    uint32_t X, inW, Y, l, w, h, pre, inc, v;
    bool b8Bit;
};

TORMELI_Window window(DWORD x, DWORD inW, DWORD outW, DWORD y, DWORD inH, DWORD outH, DWORD frame,
                      DWORD eight)
{
    return TORMELI_Window{36, x, inW, outW, y, inH, outH, frame, eight};
}

// The whole request sequence for the decoder seeded with the values above.
std::vector<Access> sequence(const Expected& e)
{
    auto W = [](int reg, uint32_t value) { return Access{BYTE(reg), BYTE(value & 0xFF), true}; };
    // Eight-bit output clears the two low bits and sets bit 2, giving 0xFC; otherwise the three
    // low bits go, giving 0xF8. One read of register 147 serves the writes to both 147 and 195.
    BYTE f = e.b8Bit ? BYTE((kFormatSeed & 0xFC) | 0x04) : BYTE(kFormatSeed & 0xF8);
    std::vector<Access> s{{147, kFormatSeed, false}, W(147, f), W(195, f)};
    const uint32_t words[6] = {e.X, e.inW, e.Y, e.l, e.w, e.h};
    // Each word goes to both register sets before the next one starts: 148, 149, 196, 197, then
    // 150 and so on. The high byte keeps four bits, which cuts a word to 12. These loops make 24
    // of the 42 accesses.
    for (int i = 0; i < 6; ++i)
        for (int base : {148, 196}) {
            s.push_back(W(base + 2 * i, words[i] & 0xFF));
            s.push_back(W(base + 2 * i + 1, (words[i] >> 8) & 0x0F));
        }
    s.push_back(W(160, e.pre & 0x3F));
    // The value at 172 is half of inc, rounded down, and v goes out twice. These pairs carry full
    // 16 bits, unlike the window words.
    for (auto [reg, value] : {std::pair<int, uint32_t>{168, e.inc}, {172, e.inc >> 1}, {176, e.v},
                              {178, e.v}}) {
        s.push_back(W(reg, value & 0xFF));
        s.push_back(W(reg + 1, (value >> 8) & 0xFF));
    }
    // The order of this tail is part of the check: register 135 has its two low bits cleared
    // before 136 is touched and gets its seed back as the last access. In between, 136 is written
    // with bits 2 and 5 clear and then with bit 5 set: 0x5A, then 0x7A.
    s.push_back({135, kControlASeed, false});
    s.push_back(W(135, kControlASeed & 0xFC));
    s.push_back({136, kControlBSeed, false});
    s.push_back(W(136, kControlBSeed & 0xDB));
    s.push_back(W(136, (kControlBSeed & 0xDB) | 0x20));
    s.push_back(W(135, kControlASeed));
    return s;
}

class Scaler : public SimCardTest {
protected:
    void SetUp() override
    {
        SimCardTest::SetUp();
        seed();
    }
    // Programming leaves 147 and 136 changed, so their starting values have to be put back before
    // a sequence can be compared.
    void seed() { decoder.seed({{147, kFormatSeed}, {135, kControlASeed}, {136, kControlBSeed}}); }

    // Programs a window on a freshly seeded decoder and returns its accesses.
    std::vector<Access> program(TORMELI_Window wnd)
    {
        // The window is taken by value, since programming can raise its output width. Accesses and
        // log are cleared after seeding, so that they cover the programming alone.
        seed();
        decoder.clearAccesses();
        simCard.clearLog();
        EXPECT_EQ(noexp_TORMELI_programScaler(pCard, &wnd), 0);
        return decoder.accesses();
    }
    // The last bytes written to a register and the one after it.
    std::pair<int, int> pair(int reg)
    {
        return {decoder.lastWrite(BYTE(reg)), decoder.lastWrite(BYTE(reg + 1))};
    }
};

}  // namespace

TEST_F(Scaler, WorkedExamplesGiveTheWholeSequence)
{
    struct Case {
        TORMELI_Window wnd;
        Expected e;
    };
    const Case cases[] = {
        {window(0, 720, 720, 0, 480, 480, 0, 0), {2, 720, 21, 242, 720, 480, 1, 1024, 516, false}},
        {window(0, 720, 720, 0, 480, 480, 1, 0), {2, 720, 21, 242, 720, 240, 1, 1024, 1032, false}},
        {window(0, 720, 720, 0, 576, 576, 0, 0), {2, 720, 21, 290, 720, 576, 1, 1024, 515, false}},
        {window(0, 720, 720, 0, 576, 576, 1, 0), {2, 720, 21, 290, 720, 288, 1, 1024, 1031, false}},
        {window(0, 704, 640, 0, 480, 480, 1, 0), {2, 704, 21, 242, 640, 240, 1, 1126, 1032, false}},
        {window(0, 704, 768, 0, 576, 576, 1, 0), {2, 704, 21, 290, 768, 288, 1, 938, 1031, false}},
        {window(0, 720, 320, 0, 480, 240, 0, 0), {2, 720, 21, 242, 320, 240, 2, 1152, 1032, false}},
        {window(0, 720, 722, 0, 480, 480, 0, 1), {2, 720, 21, 242, 724, 480, 1, 1018, 516, true}},
        {window(0, 720, 720, 0, 200, 480, 0, 0), {2, 720, 21, 102, 720, 102, 1, 1024, 1024, false}},
        {window(10, 700, 700, 37, 400, 400, 1, 0), {12, 700, 39, 202, 700, 200, 1, 1024, 1034, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.wnd.nStartX << ", " << c.wnd.nInWidth
                                        << ", " << c.wnd.nOutWidth << ", " << c.wnd.nStartY << ", "
                                        << c.wnd.nInHeight << ", " << c.wnd.nOutHeight << ", "
                                        << c.wnd.bFrame << ", " << c.wnd.b8Bit);
        EXPECT_EQ(program(c.wnd), sequence(c.e));
        EXPECT_EQ(simCard.log().size(), 42u);
        EXPECT_EQ(TORMELI_CardLastError(), 0);
        // Every read starts from 0x00.
        for (const sim::LoggedRequest& r : simCard.log(sim::READ_I2C))
            EXPECT_EQ(r.sentWord(1), 0u);
    }
}

TEST_F(Scaler, DefaultWindowsWriteTheKnownBytes)
{
    struct Case {
        TORMELI_Window wnd;
        std::pair<int, int> l, h, v;
    };
    // The bytes are spelled out instead of taken from sequence(), so a mistake in that helper
    // can't hide here. The low byte comes first: 0xF2, 0x00 is 242 and 0x04, 0x02 is 516.
    const Case cases[] = {
        {window(0, 720, 720, 0, 480, 480, 0, 0), {0xF2, 0x00}, {0xE0, 0x01}, {0x04, 0x02}},
        {window(0, 720, 720, 0, 480, 480, 1, 0), {0xF2, 0x00}, {0xF0, 0x00}, {0x08, 0x04}},
        {window(0, 720, 720, 0, 576, 576, 0, 0), {0x22, 0x01}, {0x40, 0x02}, {0x03, 0x02}},
        {window(0, 720, 720, 0, 576, 576, 1, 0), {0x22, 0x01}, {0x20, 0x01}, {0x07, 0x04}},
    };
    for (const Case& c : cases) {
        program(c.wnd);
        EXPECT_EQ(decoder.lastWrite(147), 0xF8);
        for (int base : {148, 196}) {
            EXPECT_EQ(pair(base), std::make_pair(0x02, 0x00));
            EXPECT_EQ(pair(base + 2), std::make_pair(0xD0, 0x02));
            EXPECT_EQ(pair(base + 4), std::make_pair(0x15, 0x00));
            EXPECT_EQ(pair(base + 6), c.l);
            EXPECT_EQ(pair(base + 8), std::make_pair(0xD0, 0x02));
            EXPECT_EQ(pair(base + 10), c.h);
        }
        EXPECT_EQ(decoder.lastWrite(160), 0x01);
        EXPECT_EQ(pair(168), std::make_pair(0x00, 0x04));
        EXPECT_EQ(pair(172), std::make_pair(0x00, 0x02));
        EXPECT_EQ(pair(176), c.v);
        EXPECT_EQ(pair(178), c.v);
    }
}

TEST_F(Scaler, HorizontalScalingBytes)
{
    struct Case {
        TORMELI_Window wnd;
        std::vector<int> bytes;  // registers 160, 168, 169, 172, 173
    };
    // Widths 704 to 640 give inc 1126, or 0x466, and half of it is 563, or 0x233. In the last case
    // the written factor is cut to 72 & 0x3F = 8, but inc still divides by the full 72: 720 * 1024
    // / 720 = 1024.
    const Case cases[] = {
        {window(0, 704, 640, 0, 480, 480, 1, 0), {0x01, 0x66, 0x04, 0x33, 0x02}},
        {window(0, 704, 768, 0, 576, 576, 1, 0), {0x01, 0xAA, 0x03, 0xD5, 0x01}},
        {window(0, 720, 320, 0, 480, 240, 0, 0), {0x02, 0x80, 0x04, 0x40, 0x02}},
        {window(0, 720, 722, 0, 480, 480, 0, 1), {0x01, 0xFA, 0x03, 0xFD, 0x01}},
        {window(0, 333, 333, 0, 480, 480, 0, 0), {0x01, 0x00, 0x04, 0x00, 0x02}},
        // A prescale factor of 72 is written modulo 64.
        {window(0, 720, 10, 0, 480, 480, 0, 0), {0x08, 0x00, 0x04, 0x00, 0x02}},
    };
    for (const Case& c : cases) {
        program(c.wnd);
        std::vector<int> bytes;
        for (int reg : {160, 168, 169, 172, 173})
            bytes.push_back(decoder.lastWrite(BYTE(reg)));
        EXPECT_EQ(bytes, c.bytes) << "widths " << c.wnd.nInWidth << " to " << c.wnd.nOutWidth;
    }
}

TEST_F(Scaler, EightBitWidthIsRaisedToAMultipleOfFour)
{
    struct Case {
        DWORD nOutWidth, b8Bit, nAfter;
        int nFormat;
    };
    for (const Case& c : {Case{722, 1, 724, 0xFC}, Case{720, 1, 720, 0xFC}, Case{721, 1, 724, 0xFC},
                          Case{722, 0, 722, 0xF8}}) {
        TORMELI_Window wnd = window(0, 720, c.nOutWidth, 0, 480, 480, 0, c.b8Bit);
        // The decoder isn't seeded again between cases. The formats still come out right, because
        // each pass masks what the last one left: 0xFC & 0xF8 is 0xF8.
        decoder.clearAccesses();
        ASSERT_EQ(noexp_TORMELI_programScaler(pCard, &wnd), 0);
        EXPECT_EQ(wnd.nOutWidth, c.nAfter);
        EXPECT_EQ(pair(156), std::make_pair(int(c.nAfter & 0xFF), int(c.nAfter >> 8)));
        EXPECT_EQ(decoder.lastWrite(147), c.nFormat);
        EXPECT_EQ(decoder.lastWrite(195), c.nFormat);
    }
}

TEST_F(Scaler, VerticalLimitsAndStarts)
{
    // Twice the field exactly is not limited: h = 484, v = 512.
    program(window(0, 720, 720, 0, 480, 484, 0, 0));
    // 480 input lines give l = 242, and 484 is exactly twice that. 0x1E4 is 484, and 242 * 1024 /
    // 484 is 512.
    EXPECT_EQ(pair(158), std::make_pair(0xE4, 0x01));
    EXPECT_EQ(pair(176), std::make_pair(0x00, 0x02));
    // More than twice: the field comes unscaled with l lines.
    program(window(0, 720, 720, 0, 200, 480, 0, 0));
    EXPECT_EQ(pair(158), std::make_pair(0x66, 0x00));
    EXPECT_EQ(pair(176), std::make_pair(0x00, 0x04));
    EXPECT_EQ(pair(178), std::make_pair(0x00, 0x04));
    // An odd start line gives the start of the even one below it.
    program(window(0, 720, 720, 37, 480, 480, 0, 0));
    EXPECT_EQ(pair(152), std::make_pair(39, 0));
    program(window(0, 720, 720, 36, 480, 480, 0, 0));
    EXPECT_EQ(pair(152), std::make_pair(39, 0));
    // Only 12 bits of a window word reach the decoder.
    program(window(4094, 720, 720, 0, 480, 480, 0, 0));
    // 4094 + 2 is 4096, or 0x1000, whose low 12 bits are 0.
    EXPECT_EQ(pair(148), std::make_pair(0x00, 0x00));
    EXPECT_EQ(pair(196), std::make_pair(0x00, 0x00));
}

// Absurd sizes: the increments are formed without 32-bit overflow.
TEST_F(Scaler, IncrementsOfHugeWindowsDoNotOverflow)
{
    // inW * 1024 is 5368709120, past the 32-bit range, so the products are formed in 64 bits. With
    // pre = 1747626 the divisor is 5242878 and inc stays 1024.
    const uint32_t inW = 0x00500000, outW = 3;
    const uint32_t pre = inW / outW;
    const uint32_t inc = uint32_t(uint64_t(inW) * 1024 / (uint64_t(outW) * pre));
    const uint32_t inH = 0xFFFFFFF0, l = inH / 2 + 2, h = 3;
    const uint32_t v = uint32_t(uint64_t(l) * 1024 / h);
    EXPECT_EQ(program(window(0, inW, outW, 0, inH, h, 0, 0)),
              sequence({2, inW, 21, l, outW, h, pre, inc, v, false}));
    EXPECT_EQ(pair(168), std::make_pair(0x00, 0x04)) << "inc 1024";
}

TEST_F(Scaler, RefusalsComeBeforeAnyRequest)
{
    struct Case {
        const char* what;
        TORMELI_Window wnd;
    };
    // With 8-bit output and width 722, an early rounding would leave 724 in the window, so the
    // memcmp below shows that the checks come first. A frame of one line halves to 0 lines, and
    // 0xFFFFFFFF would wrap to 0 when raised to a multiple of four.
    const Case cases[] = {
        {"no input width", window(0, 0, 722, 0, 480, 480, 0, 1)},
        {"no output width", window(0, 720, 0, 0, 480, 480, 0, 1)},
        {"no input height", window(0, 720, 722, 0, 0, 480, 0, 1)},
        {"no output height", window(0, 720, 722, 0, 480, 0, 0, 1)},
        {"a frame of one line", window(0, 720, 722, 0, 480, 1, 1, 1)},
        {"an 8-bit width that cannot be raised", window(0, 720, 0xFFFFFFFF, 0, 480, 480, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TORMELI_Window wnd = c.wnd;
        EXPECT_EQ(noexp_TORMELI_programScaler(pCard, &wnd), 5);
        EXPECT_EQ(TORMELI_CardLastError(), 5);
        EXPECT_EQ(std::memcmp(&wnd, &c.wnd, sizeof wnd), 0) << "the window is untouched";
    }
    // One line in one field is a window like any other.
    TORMELI_Window one = window(0, 720, 720, 0, 480, 1, 0, 0);
    EXPECT_EQ(noexp_TORMELI_programScaler(pCard, &one), 0);
    // The accepted window above sent its requests, so the log is emptied for the final check on
    // the refusals that follow.
    simCard.clearLog();

    EXPECT_EQ(noexp_TORMELI_programScaler(pCard, nullptr), 5);
    TORMELI_Window wnd = window(0, 720, 720, 0, 480, 480, 0, 0);
    EXPECT_EQ(noexp_TORMELI_programScaler(nullptr, &wnd), 5);
    closeDevice();
    EXPECT_EQ(noexp_TORMELI_programScaler(pCard, &wnd), 3);
    EXPECT_EQ(TORMELI_CardLastError(), 3);
    EXPECT_TRUE(simCard.log().empty());
}

TEST_F(Scaler, FailedRequestsDoNotStopTheSequence)
{
    // The second write of register 135 fails with an error of its own, every other request with
    // another.
    decoder.failWriteAt(135, 1, sim::Outcome::fail(ERROR_NOT_READY));
    decoder.failAll(sim::Outcome::fail(ERROR_GEN_FAILURE));
    TORMELI_Window wnd = window(0, 720, 720, 0, 480, 480, 0, 0);
    // The result and the card error both end as 0 although each request failed: the sequence goes
    // on past the individual answers, and the failure shows in the system error.
    EXPECT_EQ(noexp_TORMELI_programScaler(pCard, &wnd), 0);
    std::vector<DWORD> registers;
    for (const sim::LoggedRequest& r : simCard.log())
        registers.push_back(r.inWord(0));
    ASSERT_EQ(registers.size(), 42u);
    EXPECT_EQ(registers.front(), 147u);
    EXPECT_EQ(registers.back(), 135u);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    // The system error is the last request's, the write of register 135.
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_NOT_READY));
    // A failed request is no access: the log has all 42, while the decoder carried out none.
    EXPECT_TRUE(decoder.accesses().empty());
}
