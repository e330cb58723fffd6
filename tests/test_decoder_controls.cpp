// Input selection, picture controls, colour killer and signal detection on the decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/register_access.h"
#include "support/sim_card_fixture.h"
#include "tormeli.h"

using DecoderControls = SimCardTest;
using Access = sim::Decoder::Access;

namespace {

// R and W build the expected entries of the decoder's access list: register, value, and a flag
// that is true for a write. For a read, the value is the one the decoder delivered.
Access R(BYTE reg, BYTE value) { return {reg, value, false}; }
Access W(BYTE reg, BYTE value) { return {reg, value, true}; }

}  // namespace

// Both registers are read before either is written, and register 2 is written before register 9.
// The failure test further down depends on this order.
TEST_F(DecoderControls, InputSelectionRewritesRegisters2And9)
{
    struct Case {
        DWORD nType, nChannel;
        BYTE by2, by9;
    };
    // Register 2 keeps its upper nibble and gets kind x 8 + number in the lower one: 0xA7 becomes
    // 0xA9 for kind 1, number 1. In register 9 only bit 7 differs, clear for kind 0 and set for
    // kind 1, so 0xC5 becomes 0x45 or stays.
    for (const Case& c : {Case{0, 0, 0xA0, 0x45}, Case{0, 1, 0xA1, 0x45}, Case{1, 0, 0xA8, 0xC5},
                          Case{1, 1, 0xA9, 0xC5}}) {
        SCOPED_TRACE(testing::Message() << "kind " << c.nType << ", number " << c.nChannel);
        // The previous round has rewritten both registers, so each round needs the same starting
        // values again.
        decoder.seed({{2, 0xA7}, {9, 0xC5}});
        decoder.clearAccesses();
        simCard.clearLog();
        EXPECT_EQ(TORMELI_setInputChannel(pCard, c.nType, c.nChannel), 0);
        EXPECT_EQ(decoder.accesses(),
                  (std::vector<Access>{R(2, 0xA7), R(9, 0xC5), W(2, c.by2), W(9, c.by9)}));
        EXPECT_EQ(pCard->config.nInputType, c.nType);
        EXPECT_EQ(pCard->config.nInputChannel, c.nChannel);
        // The decoder numbers its inputs as kind x 2 + number, so kind 1, number 1 is input 3.
        EXPECT_EQ(decoder.selectedInput(), c.nType * 2 + c.nChannel);
        // Both reads start from 0x00.
        for (const sim::LoggedRequest& r : simCard.log(sim::READ_I2C))
            EXPECT_EQ(r.sentWord(1), 0u);
    }
}

TEST_F(DecoderControls, InputOutOfRangeSendsNothing)
{
    // Starts from a valid choice other than 0/0, so that a refused call which still stored its
    // arguments would be noticed.
    pCard->config.nInputType = 1;
    pCard->config.nInputChannel = 1;
    for (auto [nType, nChannel] : {std::pair<DWORD, DWORD>{2, 0}, {0, 2}, {2, 5}, {0xFFFFFFFF, 0}}) {
        EXPECT_EQ(TORMELI_setInputChannel(pCard, nType, nChannel), TORMELI_Err_OutOfRange);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_OutOfRange);
    }
    EXPECT_TRUE(simCard.log().empty());
    EXPECT_EQ(pCard->config.nInputType, 1u);
    EXPECT_EQ(pCard->config.nInputChannel, 1u);
}

TEST_F(DecoderControls, InputSelectionStopsAtTheFirstFailedRequest)
{
    decoder.seed({{2, 0xA7}, {9, 0xC5}});
    decoder.failRead(9, sim::Outcome::fail(ERROR_GEN_FAILURE));
    EXPECT_EQ(TORMELI_setInputChannel(pCard, 1, 1), 255);
    // Register 2 had already been read successfully, but the failed read of register 9 must
    // prevent both writes.
    EXPECT_TRUE(decoder.writes().empty());

    // A failed second write leaves register 2 switched and the card's copy as it was.
    decoder.failWrite(9, sim::Outcome::driverFails(4));
    // The scripted read failure has been used up by the call above, so this one gets as far as the
    // writes.
    EXPECT_EQ(TORMELI_setInputChannel(pCard, 1, 1), 255);
    EXPECT_EQ(TORMELI_CardLastError(), 255);
    EXPECT_EQ(decoder.reg(2), 0xA9);
    EXPECT_EQ(decoder.reg(9), 0xC5);
    EXPECT_EQ(pCard->config.nInputType, 0u);
    EXPECT_EQ(pCard->config.nInputChannel, 0u);
}

TEST_F(DecoderControls, PictureControlsWriteTheLowByteAndRememberTheWholeValue)
{
    struct Case {
        int (WINAPI* pfnSet)(HTORMELI, LONG);
        BYTE byRegister;
        // A pointer to member lets one loop check the matching field of the card's settings for
        // each control.
        LONG TORMELI_Config::*pMember;
    };
    const Case cases[] = {
        {TORMELI_setBrightness, 10, &TORMELI_Config::nBrightness},
        {TORMELI_setContrast, 11, &TORMELI_Config::nContrast},
        {TORMELI_setSaturation, 12, &TORMELI_Config::nSaturation},
        {TORMELI_setHue, 13, &TORMELI_Config::nHue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byRegister));
        // The register gets the value modulo 256: 300 is 0x12C and is written as 0x2C, -1 as 0xFF.
        // The last value, 68, is the one that must survive the failed write below.
        for (auto [nValue, byWritten] : {std::pair<LONG, BYTE>{300, 0x2C}, {-1, 0xFF}, {68, 68}}) {
            EXPECT_EQ(c.pfnSet(pCard, nValue), 0);
            EXPECT_EQ(decoder.lastWrite(c.byRegister), byWritten);
            EXPECT_EQ(pCard->config.*c.pMember, nValue);
        }
        // A failed write reports its code and keeps the remembered value.
        decoder.failWrite(c.byRegister, sim::Outcome::fail(ERROR_GEN_FAILURE));
        EXPECT_EQ(c.pfnSet(pCard, 5), 255);
        EXPECT_EQ(TORMELI_CardLastError(), 255);
        EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_GEN_FAILURE));
        EXPECT_EQ(pCard->config.*c.pMember, 68);
    }
    // Four controls with three successful writes each; the four failed writes are not counted.
    EXPECT_EQ(decoder.writes().size(), 12u);
}

TEST_F(DecoderControls, ColorKillerFillsBothNibbles)
{
    const TORMELI_Config before = pCard->config;
    // The low nibble is copied into both halves and the rest is ignored: 0x1F has low nibble 0xF
    // and gives 0xFF, while 0x30 gives 0x00.
    for (auto [nValue, byWritten] : {std::pair<DWORD, BYTE>{5, 0x55}, {0x1F, 0xFF}, {0x30, 0x00}}) {
        EXPECT_EQ(TORMELI_SetColorKiller(pCard, nValue), 0);
        EXPECT_EQ(decoder.lastWrite(26), byWritten);
    }
    decoder.failWrite(26, sim::Outcome::driverFails(2));
    EXPECT_EQ(TORMELI_SetColorKiller(pCard, 1), 255);
    EXPECT_EQ(TORMELI_CardLastError(), 255);
    // Nothing remembers the colour killer.
    EXPECT_EQ(std::memcmp(&before, &pCard->config, sizeof before), 0);
}

TEST_F(DecoderControls, VideoStandardComesFromRegisters30And31)
{
    decoder.seed({{30, 0x8C}, {31, 0x00}});
    // The standard is the low two bits of register 30, and 0x8E gives 2 although bits 2, 3 and 7
    // are set as well. The field rate is bit 5 of register 31, so 0x20 gives 1.
    decoder.setSignalAll({true, 2, true});  // register 30 reads 0x8E, register 31 0x20
    DWORD nStandard = 9, nFreq = 9;
    EXPECT_EQ(TORMELI_getVideoStandard(pCard, &nStandard, &nFreq), 0);
    EXPECT_EQ(nStandard, 2u);
    EXPECT_EQ(nFreq, 1u);
    EXPECT_EQ(decoder.accesses(), (std::vector<Access>{R(30, 0x8E), R(31, 0x20)}));
    // The word sent along with the first read is a preset, which decides the result when the reads
    // fail.
    EXPECT_EQ(simCard.log(sim::READ_I2C)[0].sentWord(1), 0xA5A5A5A5u);

    // Without pointers the card's copy is still written.
    decoder.setSignalAll({true, 3, false});
    EXPECT_EQ(TORMELI_getVideoStandard(pCard, nullptr, nullptr), 0);
    EXPECT_EQ(pCard->config.nStandard, 3u);
    EXPECT_EQ(pCard->config.nFreq, 0u);
}

TEST_F(DecoderControls, VideoStandardOfFailedReadsComesFromThePreset)
{
    decoder.failAll(sim::Outcome::fail(ERROR_GEN_FAILURE));
    DWORD nStandard = 9, nFreq = 9;
    // With no register value delivered, the preset byte 0xA5 is decoded instead: its low two bits
    // give standard 1 and its bit 5 gives field rate 1. The call still reports success, and only
    // the system error reveals the failure.
    EXPECT_EQ(TORMELI_getVideoStandard(pCard, &nStandard, &nFreq), 0);
    EXPECT_EQ(nStandard, 1u);
    EXPECT_EQ(nFreq, 1u);
    EXPECT_EQ(pCard->config.nStandard, 1u);
    EXPECT_EQ(pCard->config.nFreq, 1u);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_GEN_FAILURE));
}

// When only the second read fails, the field-rate bit is bit 5 of register 30's value.
TEST_F(DecoderControls, VideoStandardWithAFailedSecondRead)
{
    // Register 30 then reads 0x23: the low two bits give standard 3, and bit 5 gives field rate 1
    // although the signal itself was set up with false.
    decoder.seed(30, 0x20);
    decoder.setSignalAll({true, 3, false});
    decoder.failRead(31, sim::Outcome::fail(ERROR_NOT_READY));
    DWORD nStandard = 9, nFreq = 9;
    EXPECT_EQ(TORMELI_getVideoStandard(pCard, &nStandard, &nFreq), 0);
    EXPECT_EQ(nStandard, 3u);
    EXPECT_EQ(nFreq, 1u);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_NOT_READY));
}

TEST_F(DecoderControls, VideoSourceFollowsTheSelectedInput)
{
    decoder.seed({{31, 0xBF}});
    decoder.setSignal(3, {false, 0, true});
    // Only input 3 has lost its signal, and it is not selected yet.
    EXPECT_EQ(TORMELI_IsVideoSource(pCard), 0);
    EXPECT_EQ(simCard.log(sim::READ_I2C).back().sentWord(1), 0u);
    // The checks below mean nothing unless input 3 is really selected, hence the assertion.
    ASSERT_EQ(TORMELI_setInputChannel(pCard, 1, 1), 0);
    EXPECT_EQ(TORMELI_IsVideoSource(pCard), TORMELI_Err_NoVideo);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoVideo);
    // The signal returns while the card is open.
    decoder.setSignal(3, {true, 0, true});
    EXPECT_EQ(TORMELI_IsVideoSource(pCard), 0);

    decoder.failRead(31, sim::Outcome::fail(ERROR_GEN_FAILURE));
    // A failed read is reported as a request error and not as missing video.
    EXPECT_EQ(TORMELI_IsVideoSource(pCard), 255);
}

TEST_F(DecoderControls, NullCardOrClosedDeviceSendsNothing)
{
    DWORD n = 0;
    auto callAll = [&](HTORMELI h) {
        // The input arguments 5, 5 are out of range, yet the expected codes are those for the card
        // and the device, so these checks come before the range check. The braces evaluate the
        // calls from left to right, which makes the signal test the last to set the card error.
        return std::vector<int>{TORMELI_setInputChannel(h, 5, 5), TORMELI_setBrightness(h, 1),
                                TORMELI_setContrast(h, 1),        TORMELI_setSaturation(h, 1),
                                TORMELI_setHue(h, 1),             TORMELI_getVideoStandard(h, &n, &n),
                                TORMELI_SetColorKiller(h, 1),     TORMELI_IsVideoSource(h)};
    };
    EXPECT_EQ(callAll(nullptr), std::vector<int>(8, 5));
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    closeDevice();
    EXPECT_EQ(callAll(pCard), std::vector<int>(8, 3));
    EXPECT_EQ(TORMELI_CardLastError(), 3);
    EXPECT_TRUE(simCard.log().empty());
    // On a closed device the standard is not even filled from the preset, which would have left 1
    // here.
    EXPECT_EQ(pCard->config.nStandard, 0u);
    EXPECT_EQ(TORMELI_SystemLastError(), 0u);
}

// The colour killer and the signal test take the card lock only inside their request: on a closed
// device they answer at once while another thread holds it.
TEST_F(DecoderControls, ColorKillerAndSignalTestNeedNoCardLockForTheirChecks)
{
    closeDevice();
    OtherThreadHolds holder(pCard->mutexCard);
    EXPECT_EQ(TORMELI_SetColorKiller(pCard, 1), 3);
    EXPECT_EQ(TORMELI_IsVideoSource(pCard), 3);
    // The hue control waits for the lock before it looks at the device, so it answers busy where
    // the other two answer 3.
    EXPECT_EQ(TORMELI_setHue(pCard, 1), TORMELI_Err_BufferBusy);
}
