// Configuration-register and decoder-register access through the driver.
#include <gtest/gtest.h>

#include "driver/register_access.h"
#include "support/sim_card_fixture.h"
#include "tormeli.h"

using RegisterAccess = SimCardTest;

// Leaves a known value in the system error through a request that succeeds with it.
static void presetSystemError(sim::Card& card, TORMELI_Card* pCard, DWORD dwError)
{
    // The call below consumes this scripted outcome, and its request stays in the card's log, so a
    // test that counts requests has to allow for it.
    card.script(sim::WRITE_I2C, sim::Outcome::succeedWithError(dwError));
    noexp_TORMELI_WriteI2C(pCard, 0xF0, 0);
    ASSERT_EQ(TORMELI_SystemLastError(), dwError);
}

TEST_F(RegisterAccess, WriteI2CSendsLowBytesOfRegisterAndValue)
{
    // Both arguments carry a bit above the low byte that must be dropped: 0x10E goes out as
    // register 0x0E and 0x1FF as value 0xFF.
    EXPECT_EQ(noexp_TORMELI_WriteI2C(pCard, 0x10E, 0x1FF), 0);
    auto sent = simCard.log(sim::WRITE_I2C);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(inputWords(sent[0]), (std::vector<DWORD>{0x0E, 0xFF}));
    EXPECT_EQ(decoder.reg(0x0E), 0xFF);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
}

TEST_F(RegisterAccess, ReadI2CDeliversTheRegisterAndPresetsTheReplyWithTheStartingByte)
{
    decoder.seed(0x47, 0x3C);
    BYTE byValue = 0xA5;
    EXPECT_EQ(noexp_TORMELI_ReadI2C(pCard, 0x147, &byValue), 0);
    EXPECT_EQ(byValue, 0x3C);
    auto sent = simCard.log(sim::READ_I2C);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(inputWords(sent[0]), (std::vector<DWORD>{0x47}));
    // The caller's byte is copied into all four bytes of both reply words before sending, so 0xA5
    // becomes 0xA5A5A5A5. A driver that writes nothing then hands the caller's own byte back, and
    // its word 0 is non-zero unless that byte is 0.
    EXPECT_EQ(sent[0].sentWord(0), 0xA5A5A5A5u);
    EXPECT_EQ(sent[0].sentWord(1), 0xA5A5A5A5u);
}

// How each driver answer to READ_I2C ends: the code, the caller's byte and the system error.
TEST_F(RegisterAccess, ReadI2CJudgesEachAnswer)
{
    // The byte expected afterwards tells where it came from: 0x3C is the seeded register, 0xA5 the
    // starting value, and anything else the low byte of reply word 1, as with 0x1234 giving 0x34.
    struct Case {
        const char* what;
        sim::Outcome outcome;
        int nCode;
        BYTE byAfter;
        DWORD dwSystemError;
    };
    // Word 0 of the reply decides the result under error 1359. With code 6 the read returns 255,
    // and an unwritten reply fails as well because its preset word 0 is 0xA5A5A5A5. Error 0 counts
    // as success even with 7 in word 0, so 0x99 is delivered, while a Windows failure discards
    // 0x77.
    const Case cases[] = {
        {"success without a reply", sim::Outcome::silent(), 0, 0xA5, 0},
        {"success with a last error", sim::Outcome::succeedWithError(1234), 0, 0x3C, 1234},
        {"1359 with return code 0", sim::Outcome::driverFails(0, {0x1234}), 0, 0x34, 1359},
        {"1359 with a return code", sim::Outcome::driverFails(6, {0x1234}), 255, 0xA5, 1359},
        {"1359 leaving the preset reply", sim::Outcome::fail(1359), 255, 0xA5, 1359},
        {"failure with error 0", sim::Outcome::fail(0, {7, 0x99}), 0, 0x99, 0},
        {"failure with error 0, no reply", sim::Outcome::fail(0), 0, 0xA5, 0},
        {"Windows failure", sim::Outcome::fail(ERROR_GEN_FAILURE, {0, 0x77}), 255, 0xA5,
         ERROR_GEN_FAILURE},
    };
    decoder.seed(0x20, 0x3C);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decoder.failRead(0x20, c.outcome);
        BYTE byValue = 0xA5;
        EXPECT_EQ(noexp_TORMELI_ReadI2C(pCard, 0x20, &byValue), c.nCode);
        EXPECT_EQ(byValue, c.byAfter);
        EXPECT_EQ(TORMELI_CardLastError(), c.nCode);
        EXPECT_EQ(TORMELI_SystemLastError(), c.dwSystemError);
    }
}

TEST_F(RegisterAccess, WriteI2CJudgesByTheOrdinaryRule)
{
    struct Case {
        sim::Outcome outcome;
        int nCode;
        DWORD dwSystemError;
    };
    // Return code 9 is ignored when the error is 0, while under 1359 the code decides: 0 gives
    // success, 3 gives 255.
    const Case cases[] = {
        {sim::Outcome::succeedWithError(42), 0, 42},
        {sim::Outcome::fail(0, {9}), 0, 0},
        {sim::Outcome::driverFails(0), 0, 1359},
        {sim::Outcome::driverFails(3), 255, 1359},
        {sim::Outcome::fail(ERROR_ACCESS_DENIED), 255, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        decoder.failWrite(0x11, c.outcome);
        EXPECT_EQ(noexp_TORMELI_WriteI2C(pCard, 0x11, 1), c.nCode);
        EXPECT_EQ(TORMELI_CardLastError(), c.nCode);
        EXPECT_EQ(TORMELI_SystemLastError(), c.dwSystemError);
    }
}

TEST_F(RegisterAccess, ConfigurationRegistersPassOffsetAndValueThrough)
{
    EXPECT_EQ(noexp_TORMELI_WriteConf(pCard, 0x12345678, 0xCAFEBABE), 0);
    EXPECT_EQ(driver.conf(0x12345678), 0xCAFEBABEu);
    auto writes = simCard.log(sim::WRITE_CONF);
    ASSERT_EQ(writes.size(), 1u);
    // Offset and value travel as whole DWORDs behind a leading zero word, in contrast to the I2C
    // requests, which cut both to a byte.
    EXPECT_EQ(inputWords(writes[0]), (std::vector<DWORD>{0, 0x12345678, 0xCAFEBABE}));
    EXPECT_EQ(writes[0].sentWord(0), 0u);

    DWORD dwValue = 0;
    EXPECT_EQ(noexp_TORMELI_ReadConf(pCard, 0x12345678, &dwValue), 0);
    EXPECT_EQ(dwValue, 0xCAFEBABEu);
    auto reads = simCard.log(sim::READ_CONF);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(inputWords(reads[0]), (std::vector<DWORD>{0, 0x12345678}));
    EXPECT_EQ(reads[0].sentWord(0), 0u);
    EXPECT_EQ(reads[0].sentWord(1), 0u);
}

TEST_F(RegisterAccess, ReadConfOfADriverThatWritesNoReplyGivesZero)
{
    // The register holds 99, so a 0 in the result can't have come from it; it is the preset of the
    // reply, and it replaces the caller's 0xEEEEEEEE.
    driver.setConf(4, 99);
    simCard.script(sim::READ_CONF, sim::Outcome::silent());
    DWORD dwValue = 0xEEEEEEEE;
    EXPECT_EQ(noexp_TORMELI_ReadConf(pCard, 4, &dwValue), 0);
    EXPECT_EQ(dwValue, 0u);
}

// The strict rule: only a success with return code 0 counts. The write stores the Windows error of
// a failure; the read never touches the system error, and neither does a success.
TEST_F(RegisterAccess, ConfigurationRequestsJudgeStrictly)
{
    struct Case {
        const char* what;
        sim::Outcome outcome;
        int nCode;
        // True for each failed request, including the one with error 0, which replaces the preset
        // 77 by 0. A non-zero return code after a success stores nothing.
        bool bWriteStoresError;
    };
    const Case cases[] = {
        {"success", sim::Outcome::succeedWithError(555), 0, false},
        {"success with a return code", sim::Outcome::answerWith({7, 1}), 255, false},
        {"failure with 1359 and code 0", sim::Outcome::driverFails(0), 255, true},
        {"failure with error 0", sim::Outcome::fail(0), 255, true},
        {"Windows failure", sim::Outcome::fail(ERROR_GEN_FAILURE), 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presetSystemError(simCard, pCard, 77);
        simCard.script(sim::WRITE_CONF, c.outcome);
        EXPECT_EQ(noexp_TORMELI_WriteConf(pCard, 8, 1), c.nCode);
        EXPECT_EQ(TORMELI_CardLastError(), c.nCode);
        EXPECT_EQ(TORMELI_SystemLastError(), c.bWriteStoresError ? c.outcome.error : 77u);

        // The write above may have replaced the 77, so it is stored again before the read is
        // judged.
        presetSystemError(simCard, pCard, 77);
        driver.setConf(8, 0x55);
        simCard.script(sim::READ_CONF, c.outcome);
        DWORD dwValue = 0xEEEEEEEE;
        EXPECT_EQ(noexp_TORMELI_ReadConf(pCard, 8, &dwValue), c.nCode);
        EXPECT_EQ(dwValue, c.nCode == 0 ? 0x55u : 0xEEEEEEEEu);
        EXPECT_EQ(TORMELI_SystemLastError(), 77u);
    }
}

TEST_F(RegisterAccess, NullArgumentsSendNothing)
{
    BYTE byValue = 0x11;
    DWORD dwValue = 0;
    EXPECT_EQ(noexp_TORMELI_WriteConf(nullptr, 0, 0), 5);
    EXPECT_EQ(noexp_TORMELI_ReadConf(nullptr, 0, &dwValue), 5);
    EXPECT_EQ(noexp_TORMELI_WriteI2C(nullptr, 0, 0), 5);
    EXPECT_EQ(noexp_TORMELI_ReadI2C(nullptr, 0, &byValue), 5);
    EXPECT_EQ(noexp_TORMELI_ReadConf(pCard, 0, nullptr), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_EQ(noexp_TORMELI_ReadI2C(pCard, 0, nullptr), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_TRUE(simCard.log().empty());
    EXPECT_EQ(TORMELI_SystemLastError(), 0u);
}

TEST_F(RegisterAccess, ClosedDeviceGivesNotOpenWithoutARequest)
{
    closeDevice();
    BYTE byValue = 0;
    DWORD dwValue = 0;
    EXPECT_EQ(noexp_TORMELI_WriteConf(pCard, 0, 0), 3);
    EXPECT_EQ(noexp_TORMELI_ReadConf(pCard, 0, &dwValue), 3);
    EXPECT_EQ(noexp_TORMELI_WriteI2C(pCard, 0, 0), 3);
    EXPECT_EQ(noexp_TORMELI_ReadI2C(pCard, 0, &byValue), 3);
    // With the device closed and the pointer null, 3 wins over 5, so the open check comes before
    // the check of the output pointer.
    EXPECT_EQ(noexp_TORMELI_ReadI2C(pCard, 0, nullptr), 3);
    EXPECT_EQ(TORMELI_CardLastError(), 3);
    EXPECT_TRUE(simCard.log().empty());
}

// The I2C pair waits for the card lock before anything else, the configuration pair never does.
TEST_F(RegisterAccess, OnlyTheI2CRequestsWaitForTheCardLock)
{
    // With the device closed, a call that doesn't wait answers 3 at once. WriteI2C answers busy
    // instead, which shows that it tries the lock before it looks at the device.
    closeDevice();
    // The holder must be another thread, since a Windows mutex lets its owner in again.
    OtherThreadHolds holder(pCard->mutexCard);
    DWORD dwValue = 0;
    EXPECT_EQ(noexp_TORMELI_WriteConf(pCard, 0, 0), 3);
    EXPECT_EQ(noexp_TORMELI_ReadConf(pCard, 0, &dwValue), 3);
    EXPECT_EQ(noexp_TORMELI_WriteI2C(pCard, 0, 0), TORMELI_Err_BufferBusy);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_BufferBusy);
}

TEST_F(RegisterAccess, I2CRequestsTakeTheCardLockAgainOnAThreadThatHoldsIt)
{
    ASSERT_EQ(WaitForSingleObject(pCard->mutexCard, 0), WAIT_OBJECT_0);
    BYTE byValue = 0;
    EXPECT_EQ(noexp_TORMELI_WriteI2C(pCard, 5, 6), 0);
    EXPECT_EQ(noexp_TORMELI_ReadI2C(pCard, 5, &byValue), 0);
    EXPECT_EQ(byValue, 6);
    // A Windows mutex counts its acquisitions, so this single release frees it only if both
    // requests gave back what they took.
    ReleaseMutex(pCard->mutexCard);
    // Each request released what it took: another thread gets the lock at once.
    std::thread([&] {
        // The check must run on a different thread, because the owner's wait would succeed even
        // with a count left over. The zero timeout turns a lock still held into WAIT_TIMEOUT
        // instead of a hang.
        EXPECT_EQ(WaitForSingleObject(pCard->mutexCard, 0), WAIT_OBJECT_0);
        ReleaseMutex(pCard->mutexCard);
    }).join();
}
