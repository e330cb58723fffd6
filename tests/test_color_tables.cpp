// The colour conversion tables and the software gamma curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "capture/color_tables.h"
#include "driver/error_state.h"
#include "support/sim_card_fixture.h"
#include "tormeli.h"

using ColorTables = SimCardTest;

namespace {

// Integer division truncates toward zero, so the exact decimal products come out as the tables
// should hold them: x 1000 scaled factors, divided back.
int expectedY(int i) { return 280 - (18624 - 1164 * i) / 1000; }
int expectedCrR(int i) { return 1596 * (i - 128) / 1000; }
int expectedCrG(int i) { return 813 * (128 - i) / 1000; }
int expectedCbG(int i) { return 391 * (128 - i) / 1000; }
int expectedCbB(int i) { return 2018 * (i - 128) / 1000; }

int expectedCurve(float fGamma, int i)
{
    if (i == 0)
        return 0;
    double exponent = 1.0 / double(fGamma);
    return int(std::trunc(255.0 * std::pow(double(i) / 255.0, exponent) + 0.5));
}

void expectMargins(const TORMELI_Card* pCard)
{
    for (int s = 0; s < 280; ++s)
        ASSERT_EQ(pCard->byClampGamma[s], 0) << "clamp entry " << s;
    for (int s = 536; s < 816; ++s)
        ASSERT_EQ(pCard->byClampGamma[s], 255) << "clamp entry " << s;
}

}  // namespace

TEST_F(ColorTables, TermTablesHoldTheTruncatedProducts)
{
    ASSERT_EQ(TORMELI_setGamma(pCard, 2.2f), 0);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pCard->nTableY[i], expectedY(i));
        EXPECT_EQ(pCard->nTableCrR[i], expectedCrR(i));
        EXPECT_EQ(pCard->nTableCrG[i], expectedCrG(i));
        EXPECT_EQ(pCard->nTableCbG[i], expectedCbG(i));
        EXPECT_EQ(pCard->nTableCbB[i], expectedCbB(i));
    }
    // Known entries, among them 17, where flooring instead of truncation would give 282.
    struct Row {
        int i, y, crR, crG, cbG, cbB;
    };
    for (const Row& r : {Row{0, 262, -204, 104, 50, -258}, Row{1, 263, -202, 103, 49, -256},
                         Row{16, 280, -178, 91, 43, -226}, Row{17, 281, -177, 90, 43, -223},
                         Row{128, 410, 0, 0, 0, 0}, Row{235, 534, 170, -86, -41, 215},
                         Row{255, 558, 202, -103, -49, 256}}) {
        SCOPED_TRACE(r.i);
        EXPECT_EQ(pCard->nTableY[r.i], r.y);
        EXPECT_EQ(pCard->nTableCrR[r.i], r.crR);
        EXPECT_EQ(pCard->nTableCrG[r.i], r.crG);
        EXPECT_EQ(pCard->nTableCbG[r.i], r.cbG);
        EXPECT_EQ(pCard->nTableCbB[r.i], r.cbB);
    }
    expectMargins(pCard);
}

TEST_F(ColorTables, GammaOneIsTheIdentity)
{
    ASSERT_EQ(TORMELI_setGamma(pCard, 1.0f), 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(pCard->byClampGamma[280 + i], i) << "curve entry " << i;
    expectMargins(pCard);
}

TEST_F(ColorTables, CurvesFollowThePowerLaw)
{
    struct Sample {
        int i, g;
    };
    struct Case {
        float fGamma;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        {2.0f, {{1, 16}, {16, 64}, {64, 128}, {128, 181}, {254, 254}, {255, 255}}},
        {2.2f, {{1, 21}, {16, 72}, {64, 136}, {128, 186}, {254, 255}, {255, 255}}},
        {0.5f, {{1, 0}, {7, 0}, {8, 0}, {16, 1}, {64, 16}, {128, 64}, {254, 253}, {255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fGamma);
        ASSERT_EQ(TORMELI_setGamma(pCard, c.fGamma), 0);
        EXPECT_EQ(pCard->config.fGamma, c.fGamma);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(pCard->byClampGamma[280 + i], expectedCurve(c.fGamma, i)) << "entry " << i;
        for (const Sample& s : c.samples)
            EXPECT_EQ(pCard->byClampGamma[280 + s.i], s.g) << "entry " << s.i;
        expectMargins(pCard);
    }
}

// Gammas for which the power law gives no byte: accepted and stored, with every entry clamped to
// 0..255 and 0 where there is no number. Entry 255 is 1.0 raised to some power, so 255 throughout.
TEST_F(ColorTables, OddGammasStillGiveBytes)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float fGamma;
        int nMiddle;  // entries 1 .. 254
    };
    const Case cases[] = {
        {"zero", 0.0f, 0},          {"negative zero", -0.0f, 255}, {"minus one", -1.0f, 255},
        {"minus two", -2.0f, 255},  {"infinity", inf, 255},       {"minus infinity", -inf, 255},
        {"not a number", nan, 0},   {"tiny", 1e-30f, 0},          {"huge", 1e30f, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(TORMELI_setGamma(pCard, c.fGamma), 0);
        EXPECT_EQ(pCard->byClampGamma[280], 0);
        for (int i = 1; i < 255; ++i)
            ASSERT_EQ(pCard->byClampGamma[280 + i], c.nMiddle) << "entry " << i;
        EXPECT_EQ(pCard->byClampGamma[280 + 255], 255);
        expectMargins(pCard);
        if (std::isnan(c.fGamma))
            EXPECT_TRUE(std::isnan(pCard->config.fGamma));
        else
            EXPECT_EQ(pCard->config.fGamma, c.fGamma);
    }
}

TEST_F(ColorTables, RefusalsLeaveTablesAndGammaAlone)
{
    ASSERT_EQ(TORMELI_setGamma(pCard, 2.0f), 0);
    BYTE before[816];
    std::memcpy(before, pCard->byClampGamma, sizeof before);

    EXPECT_EQ(TORMELI_setGamma(nullptr, 0.5f), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    closeDevice();
    EXPECT_EQ(TORMELI_setGamma(pCard, 0.5f), 3);
    EXPECT_EQ(TORMELI_CardLastError(), 3);
    EXPECT_EQ(pCard->config.fGamma, 2.0f);
    EXPECT_EQ(std::memcmp(before, pCard->byClampGamma, sizeof before), 0);
    EXPECT_EQ(noexp_TORMELI_buildColorTables(pCard, 0.5f), 3);
    EXPECT_EQ(TORMELI_SystemLastError(), 0u);
    EXPECT_TRUE(simCard.log().empty());
}

TEST_F(ColorTables, BuildingStoresNoCodeOnSuccess)
{
    tormeli::storeCardError(9);
    EXPECT_EQ(noexp_TORMELI_buildColorTables(pCard, 1.5f), 0);
    EXPECT_EQ(TORMELI_CardLastError(), 9);
    EXPECT_EQ(pCard->config.fGamma, 1.0f) << "only TORMELI_setGamma records the gamma";
    EXPECT_EQ(noexp_TORMELI_buildColorTables(nullptr, 1.5f), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
}

TEST_F(ColorTables, EachCardKeepsItsOwnTables)
{
    sim::Card& otherSim = machine.addCard();
    TORMELI_Card* pOther = makeTestCard(otherSim);
    ASSERT_EQ(TORMELI_setGamma(pOther, 1.0f), 0);
    ASSERT_EQ(TORMELI_setGamma(pCard, 2.0f), 0);
    EXPECT_EQ(pCard->byClampGamma[280 + 64], 128);
    EXPECT_EQ(pOther->byClampGamma[280 + 64], 64);
    EXPECT_EQ(pOther->config.fGamma, 1.0f);
    destroyTestCard(pOther);
}
