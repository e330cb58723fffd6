// Capture reset, versions, DMA time-out and trigger requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "driver/error_state.h"
#include "support/sim_card_fixture.h"
#include "tormeli.h"

using ControlStatus = SimCardTest;

// Makes each of the five calls once and then examines what reached the driver. The order of the
// calls matters: the later checks pick requests out of the log by position.
TEST_F(ControlStatus, RequestLayouts)
{
    DWORD a = 0, b = 0, c = 0;
    // Three different values, so that output pointers filled in the wrong order would show.
    driver.triggerStatus[0] = 0x11;
    driver.triggerStatus[1] = 0x22222222;
    driver.triggerStatus[2] = 0xFFFFFFFF;
    EXPECT_EQ(TORMELI_ResetCapture(pCard), 0);
    EXPECT_EQ(TORMELI_SetDMATimeout(pCard, 0xFFFFFFFF), 0);
    EXPECT_EQ(driver.dmaTimeout.load(), 0xFFFFFFFFu);
    // Changed behind the library's back: the read must return the driver's present value, 2500,
    // and not the 0xFFFFFFFF that was just set through the API.
    driver.dmaTimeout = 2500;
    EXPECT_EQ(TORMELI_GetDMATimeout(pCard, &a), 0);
    EXPECT_EQ(a, 2500u);
    EXPECT_EQ(TORMELI_SetTriggerState(pCard, 0xDEAD, 0xFFFFFFFF), 0);
    EXPECT_EQ(TORMELI_GetTriggerStatus(pCard, &a, &b, &c), 0);
    EXPECT_EQ(std::vector<DWORD>({a, b, c}), (std::vector<DWORD>{0x11, 0x22222222, 0xFFFFFFFF}));

    EXPECT_EQ(simCard.codes(),
              (std::vector<DWORD>{sim::RESET_CAPTURE, sim::SET_DMA_TIMEOUT, sim::GET_DMA_TIMEOUT,
                                  sim::SET_TRIGGER_STATE, sim::GET_TRIGGER_STATUS}));
    auto log = simCard.log();
    EXPECT_EQ(inputWords(log[1]), (std::vector<DWORD>{0xFFFFFFFF}));
    // The trigger request carries one word more than the caller passes: the two arguments go
    // through unchanged, followed by a constant 1, which the simulated driver keeps as word3.
    EXPECT_EQ(inputWords(log[3]), (std::vector<DWORD>{0xDEAD, 0xFFFFFFFF, 1}));
    auto states = driver.triggerStates();
    // Stops the test here if nothing was recorded, since the next line indexes the first element.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].word3, 1u);
}

// Every request of these calls is judged by the ordinary rule and leaves its Windows error as the
// system error, success or not; a failed read leaves the caller's values untouched.
TEST_F(ControlStatus, EachRequestIsJudgedAndStoresItsSystemError)
{
    DWORD a = 7, b = 7, c = 7;
    struct Call {
        const char* name;
        DWORD code;
        std::function<int()> call;
    };
    const Call calls[] = {
        {"ResetCapture", sim::RESET_CAPTURE, [&] { return TORMELI_ResetCapture(pCard); }},
        {"SetDMATimeout", sim::SET_DMA_TIMEOUT, [&] { return TORMELI_SetDMATimeout(pCard, 5); }},
        {"GetDMATimeout", sim::GET_DMA_TIMEOUT, [&] { return TORMELI_GetDMATimeout(pCard, &a); }},
        {"SetTriggerState", sim::SET_TRIGGER_STATE,
         [&] { return TORMELI_SetTriggerState(pCard, 1, 2); }},
        {"GetTriggerStatus", sim::GET_TRIGGER_STATUS,
         [&] { return TORMELI_GetTriggerStatus(pCard, &a, &b, &c); }},
    };
    struct Answer {
        sim::Outcome outcome;
        int nCode;
    };
    // The return code depends on failure and error together. A success that leaves error 321 is
    // still 0, and so is a failure whose error is 0; a failure with a nonzero error gives 255. The
    // failing answers also carry 99s, which would turn up in the caller's variables if output were
    // copied before the verdict.
    const Answer answers[] = {
        {sim::Outcome::succeedWithError(321), 0},
        {sim::Outcome::fail(0), 0},
        {sim::Outcome::driverFails(0), 0},
        {sim::Outcome::driverFails(17, {99, 99, 99}), 255},
        {sim::Outcome::fail(ERROR_GEN_FAILURE, {0, 99, 99, 99}), 255},
    };
    for (const Call& call : calls) {
        for (const Answer& answer : answers) {
            SCOPED_TRACE(testing::Message() << call.name << " answered with error "
                                            << answer.outcome.error);
            // Set again for each answer because a successful read may have overwritten them; the
            // check for untouched values would otherwise compare against leftovers.
            a = b = c = 7;
            simCard.script(call.code, answer.outcome);
            EXPECT_EQ(call.call(), answer.nCode);
            EXPECT_EQ(TORMELI_CardLastError(), answer.nCode);
            EXPECT_EQ(TORMELI_SystemLastError(), answer.outcome.error);
            if (answer.nCode != 0) {
                EXPECT_EQ(std::vector<DWORD>({a, b, c}), std::vector<DWORD>(3, 7));
            }
        }
    }
}

// Code 5 stands for a null card or a null output pointer, 3 for a closed device. Neither kind of
// refusal may reach the driver, so the log must stay empty throughout.
TEST_F(ControlStatus, RefusalsSendNothing)
{
    DWORD a = 0, b = 0;
    EXPECT_EQ(TORMELI_ResetCapture(nullptr), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_EQ(TORMELI_SetDMATimeout(nullptr, 1), 5);
    EXPECT_EQ(TORMELI_GetDMATimeout(nullptr, &a), 5);
    EXPECT_EQ(TORMELI_SetTriggerState(nullptr, 1, 2), 5);
    EXPECT_EQ(TORMELI_GetTriggerStatus(nullptr, &a, &a, &a), 5);
    EXPECT_EQ(TORMELI_GetDMATimeout(pCard, nullptr), 5);
    EXPECT_EQ(TORMELI_GetTriggerStatus(pCard, nullptr, &a, &b), 5);
    EXPECT_EQ(TORMELI_GetTriggerStatus(pCard, &a, nullptr, &b), 5);
    EXPECT_EQ(TORMELI_GetTriggerStatus(pCard, &a, &b, nullptr), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_TRUE(simCard.log().empty());

    closeDevice();
    EXPECT_EQ(TORMELI_ResetCapture(pCard), 3);
    EXPECT_EQ(TORMELI_SetDMATimeout(pCard, 1), 3);
    // A null pointer that gave 5 on an open card gives 3 here, so the device is checked before the
    // output pointers.
    EXPECT_EQ(TORMELI_GetDMATimeout(pCard, nullptr), 3);
    EXPECT_EQ(TORMELI_SetTriggerState(pCard, 1, 2), 3);
    EXPECT_EQ(TORMELI_GetTriggerStatus(pCard, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(TORMELI_CardLastError(), 3);
    EXPECT_TRUE(simCard.log().empty());
    // The system error is still 0 because it is stored by requests, and none was sent.
    EXPECT_EQ(TORMELI_SystemLastError(), 0u);
}

// Only the DMA time-out calls wait for the card lock; the others reach the driver while another
// thread holds it.
TEST_F(ControlStatus, OnlyTheDmaTimeoutCallsTakeTheCardLock)
{
    OtherThreadHolds holder(pCard->mutexCard);
    DWORD a = 0, b = 0, c = 0;
    EXPECT_EQ(TORMELI_ResetCapture(pCard), 0);
    EXPECT_EQ(TORMELI_SetTriggerState(pCard, 1, 2), 0);
    EXPECT_EQ(TORMELI_GetTriggerStatus(pCard, &a, &b, &c), 0);
    EXPECT_EQ(TORMELI_GetVersions(pCard, nullptr, nullptr, &a, &b, &c), 0);
    EXPECT_EQ(TORMELI_SetDMATimeout(pCard, 1), TORMELI_Err_BufferBusy);
    EXPECT_EQ(TORMELI_GetDMATimeout(pCard, &a), TORMELI_Err_BufferBusy);
    // Both busy answers must come before any request goes out: a call that fails to get the lock
    // leaves the driver alone.
    EXPECT_EQ(simCard.count(sim::SET_DMA_TIMEOUT) + simCard.count(sim::GET_DMA_TIMEOUT), 0);
}

// Bits 4-7 of the card's word go to the upper half of the result and bits 0-3 to the lower half;
// higher bits are dropped. For 0x1234 the low byte is 0x34, which gives 0x00030004.
TEST_F(ControlStatus, CardVersionPacksTheNibblesOfItsLowByte)
{
    for (auto [w, packed] : {std::pair<DWORD, DWORD>{0x12, 0x00010002}, {0x1234, 0x00030004},
                             {0xFF, 0x000F000F}, {0xFFFFFF00, 0}}) {
        driver.cardVersion = w;
        // A nonzero start value, so that the 0 expected for 0xFFFFFF00 proves that the call wrote
        // it.
        DWORD nCard = 0xEEEEEEEE;
        EXPECT_EQ(TORMELI_GetVersions(pCard, nullptr, nullptr, nullptr, nullptr, &nCard), 0);
        EXPECT_EQ(nCard, packed) << std::hex << "card version word 0x" << w;
    }
    // Only the card version was asked for.
    EXPECT_EQ(simCard.codes(), std::vector<DWORD>(4, sim::GET_CARD_VERSION));
}

TEST_F(ControlStatus, VersionsOfAnOpenCard)
{
    driver.driverVersionA = 0x00050002;
    driver.driverVersionB = 0x1234;
    DWORD v[5];
    std::fill(std::begin(v), std::end(v), 0xEEEEEEEE);
    EXPECT_EQ(TORMELI_GetVersions(pCard, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    // The first two values are the library's own constants and the next two are the driver's words
    // passed on unchanged. The last is the packed card version: 0x00020001 corresponds to a low
    // byte of 0x21.
    EXPECT_EQ(std::vector<DWORD>(v, v + 5),
              (std::vector<DWORD>{0x20006, 0x4001F, 0x00050002, 0x1234, 0x00020001}));
    // One driver request serves both driver words, so five outputs cost two requests.
    EXPECT_EQ(simCard.codes(),
              (std::vector<DWORD>{sim::GET_DRIVER_VERSION, sim::GET_CARD_VERSION}));

    // One driver word is enough to ask for both; a null one receives nothing.
    simCard.clearLog();
    EXPECT_EQ(TORMELI_GetVersions(pCard, nullptr, nullptr, nullptr, &v[3], nullptr), 0);
    EXPECT_EQ(simCard.codes(), (std::vector<DWORD>{sim::GET_DRIVER_VERSION}));
    // The library's own values need no request.
    simCard.clearLog();
    EXPECT_EQ(TORMELI_GetVersions(pCard, &v[0], &v[1], nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(simCard.log().empty());
}

TEST_F(ControlStatus, VersionsAlwaysSucceed)
{
    auto expectStartingValues = [](HTORMELI h) {
        // Leaves an old error behind, so that the 0 read after the call shows that success
        // overwrites it.
        tormeli::storeCardError(5);
        DWORD v[5];
        std::fill(std::begin(v), std::end(v), 0xEEEEEEEE);
        EXPECT_EQ(TORMELI_GetVersions(h, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
        EXPECT_EQ(TORMELI_CardLastError(), 0);
        EXPECT_EQ(std::vector<DWORD>(v, v + 5), (std::vector<DWORD>{0x20006, 0x4001F, 0, 0, 0}));
    };
    {
        SCOPED_TRACE("every request fails");
        // Both failing answers carry nonzero data; the zeros expected in the last three outputs
        // show that this data is discarded.
        simCard.script(sim::GET_DRIVER_VERSION, sim::Outcome::fail(ERROR_GEN_FAILURE, {0, 1, 2}));
        simCard.script(sim::GET_CARD_VERSION, sim::Outcome::driverFails(3, {0x99, 0x99}));
        expectStartingValues(pCard);
        // Neither scripted error survives here, unlike in the calls that store their request's own
        // error.
        EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_INTERNAL_ERROR));
        // Two requests: the failed driver version does not keep the card version from being asked
        // for.
        EXPECT_EQ(simCard.log().size(), 2u);
    }
    {
        SCOPED_TRACE("no card");
        expectStartingValues(nullptr);
    }
    {
        SCOPED_TRACE("closed device");
        // The failing requests of the first block are still in the log and would spoil the
        // emptiness check below.
        simCard.clearLog();
        closeDevice();
        expectStartingValues(pCard);
        EXPECT_TRUE(simCard.log().empty());
    }
    EXPECT_EQ(TORMELI_GetVersions(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}
