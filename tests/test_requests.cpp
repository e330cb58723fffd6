// The four judgements of driver replies, exercised through the request layer on a test card.
#include <gtest/gtest.h>

#include <vector>

#include "driver/error_state.h"
#include "driver/requests.h"
#include "support/sim_test.h"
#include "support/test_card.h"

using namespace tormeli;

namespace {

// Stored before each request so that a judgement that leaves the system error shows it.
constexpr DWORD kUntouched = 0xC0FFEE;

// Gives each test its own simulated card, a TORMELI_Card made for it, and a system error preset to
// kUntouched. The TORMELI_Card is destroyed before the base class tears down.
class RequestTest : public SimTest {
protected:
    void SetUp() override { storeSystemError(kUntouched); }
    void TearDown() override
    {
        destroyTestCard(pCard);
        SimTest::TearDown();
    }

    sim::Card& card = machine.addCard();
    // Members initialise in declared order, so this must stay below card, which it uses.
    TORMELI_Card* pCard = makeTestCard(card);
};

struct JudgeCase {
    const char* what;
    sim::Outcome outcome;
    int expected;
    DWORD systemError;
};

// Ordinary judgement -------------------------------------------------------------------------

const JudgeCase kOrdinaryCases[] = {
    {"succeeds", sim::Outcome::answer(), 0, 0},
    {"succeeds leaving an error", sim::Outcome::succeedWithError(31), 0, 31},
    {"succeeds with a non-zero return code", sim::Outcome::answerWith({7}), 0, 0},
    {"fails with 0", sim::Outcome::fail(0, {7}), 0, 0},
    {"fails with 1359, word 0 is 0", sim::Outcome::driverFails(0), 0, ERROR_INTERNAL_ERROR},
    {"fails with 1359, word 0 non-zero", sim::Outcome::driverFails(7), 255, ERROR_INTERNAL_ERROR},
    {"fails with another error", sim::Outcome::fail(ERROR_GEN_FAILURE, {0}), 255,
     ERROR_GEN_FAILURE},
};

// Word 0 counts when the request fails with 1359: 0 there gives 0, and 7 gives 255. After a
// success or a failure with error 0 the 7 is ignored, and another Windows error gives 255 even
// with word 0 at 0.
TEST_F(RequestTest, OrdinaryJudgementStoresTheSystemErrorWhateverTheOutcome)
{
    for (const JudgeCase& c : kOrdinaryCases) {
        SCOPED_TRACE(c.what);
        // Reset for each case: even a plain success must overwrite it with 0, and a value left by
        // the case before could hide a missing store.
        storeSystemError(kUntouched);
        card.script(sim::WRITE_I2C, c.outcome);
        const DWORD input[2] = {0x0A, 0x80};
        Reply<1> reply;
        EXPECT_EQ(sendOrdinary(pCard->hDevice, TORMELI_WRITE_I2C, input, sizeof input, reply),
                  c.expected);
        EXPECT_EQ(nSystemLastError.load(), c.systemError);
    }
    EXPECT_EQ(card.count(sim::WRITE_I2C), int(std::size(kOrdinaryCases)));
}

TEST_F(RequestTest, RepliesArePresetToZeroBeforeSending)
{
    // A driver that reports success but writes nothing is where the presets matter: word 0 stays 0
    // and reads as return code 0.
    card.scriptAlways(sim::GET_TRIGGER_STATUS, sim::Outcome::silent());
    Reply<4> reply;
    EXPECT_EQ(sendOrdinary(pCard->hDevice, TORMELI_GET_TRIGGER_STATUS, nullptr, 0, reply), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reply[i], 0u) << "word " << i << " of a reply the driver did not write";
    auto sent = card.log(sim::GET_TRIGGER_STATUS);
    ASSERT_EQ(sent.size(), 1u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sent[0].sentWord(i), 0u) << "word " << i << " as sent";
}

// Strict judgement ---------------------------------------------------------------------------

const JudgeCase kStrictCases[] = {
    {"succeeds", sim::Outcome::answer(), 0, kUntouched},
    {"succeeds without writing the reply", sim::Outcome::silent(), 0, kUntouched},
    {"succeeds with a non-zero return code", sim::Outcome::answerWith({3}), 255, kUntouched},
    {"fails with 0", sim::Outcome::fail(0, {0}), 255, kUntouched},
    {"fails with 1359, word 0 is 0", sim::Outcome::driverFails(0), 255, kUntouched},
    {"fails with another error", sim::Outcome::fail(ERROR_GEN_FAILURE), 255, kUntouched},
};

TEST_F(RequestTest, StrictJudgementNeedsSuccessAndReturnCodeZero)
{
    for (const JudgeCase& c : kStrictCases) {
        SCOPED_TRACE(c.what);
        card.script(sim::READ_CONF, c.outcome);
        const DWORD input[2] = {0, 0x40};
        Reply<2> reply;
        // Sending and judging are separate steps here, because the strict judgement takes the
        // return code, word 0 of the reply, as an argument. A silent driver passes, since the
        // reply starts as zeros, whereas a failure with error 0 does not.
        RequestOutcome outcome =
            sendRequest(pCard->hDevice, TORMELI_READ_CONF, input, sizeof input, reply.data(),
                        reply.size());
        EXPECT_EQ(judgeStrict(outcome, reply[0]) ? 0 : 255, c.expected);
        EXPECT_EQ(nSystemLastError.load(), c.systemError) << "the strict judgement stores nothing";
    }
}

// Transfer judgement -------------------------------------------------------------------------

struct TransferCase {
    const char* what;
    sim::Outcome snap;
    // Empty in the cases that let the simulated driver answer with driverLastError, or that ask
    // nothing.
    std::vector<sim::Outcome> lastError;  // scripted answer to GET_LAST_ERROR, if asked
    DWORD driverLastError;
    int expected;         // without a mapping
    int expectedMapped;   // with driver code 21 mapped to 9
    bool asks;            // GET_LAST_ERROR is sent
    DWORD systemError;
};

// A failure with error 0 or 1359 leads to the query, and any other Windows error gives 255 at
// once. The query's own error then replaces the transfer's: 1359 followed by a clean query ends as
// 0. The query is judged by its code, 0 giving 0 and 21 giving 255 or the mapped 9, unless it
// fails in Windows, which gives 255 even with code 0.
const TransferCase kTransferCases[] = {
    {"succeeds", sim::Outcome::answer(), {}, 21, 0, 0, false, 0},
    {"succeeds leaving an error", sim::Outcome::succeedWithError(31), {}, 21, 0, 0, false, 31},
    {"fails in Windows", sim::Outcome::fail(ERROR_GEN_FAILURE), {}, 0, 255, 255, false,
     ERROR_GEN_FAILURE},
    {"fails with 1359, driver code 0", sim::Outcome::fail(ERROR_INTERNAL_ERROR), {}, 0, 0, 0,
     true, 0},
    {"fails with 0, driver code 0", sim::Outcome::fail(0), {}, 0, 0, 0, true, 0},
    {"fails with 0, driver code 21", sim::Outcome::fail(0), {}, 21, 255, 9, true, 0},
    {"fails with 1359, driver code 29", sim::Outcome::fail(ERROR_INTERNAL_ERROR), {}, 29, 255,
     255, true, 0},
    {"query fails in Windows", sim::Outcome::fail(0), {sim::Outcome::fail(ERROR_GEN_FAILURE, {0})},
     0, 255, 255, true, ERROR_GEN_FAILURE},
    {"query fails with 1359, code 0", sim::Outcome::fail(0), {sim::Outcome::driverFails(0)}, 21,
     0, 0, true, ERROR_INTERNAL_ERROR},
    {"query fails with 0, code 21", sim::Outcome::fail(0), {sim::Outcome::fail(0, {21})}, 0, 255,
     9, true, 0},
    {"query left unanswered", sim::Outcome::fail(0), {sim::Outcome::silent()}, 0, 255, 255, true,
     0},
};

TEST_F(RequestTest, TransferJudgementAsksTheDriverAfterItsOwnFailure)
{
    // The output buffer is for frame data and judgeTransfer doesn't get to see it, so the failure
    // code has to come from a second request.
    std::vector<BYTE> frame(4096);
    for (bool mapped : {false, true}) {
        for (const TransferCase& c : kTransferCases) {
            SCOPED_TRACE(::testing::Message() << c.what << (mapped ? ", mapped" : ""));
            storeSystemError(kUntouched);
            card.clearLog();
            card.driverLastError = c.driverLastError;
            card.script(sim::SNAP_FRAME, c.snap);
            for (const sim::Outcome& o : c.lastError)
                card.script(sim::GET_LAST_ERROR, o);
            RequestOutcome outcome = sendRequest(pCard->hDevice, TORMELI_SNAP_FRAME, nullptr, 0,
                                                 frame.data(), DWORD(frame.size()));
            // The longer form translates one driver code: 21 comes back as 9 instead of 255, and
            // code 29 stays at 255 in both forms.
            int code = mapped ? judgeTransfer(pCard->hDevice, outcome, kDriverDmaError,
                                              TORMELI_Err_DeviceTimeout)
                              : judgeTransfer(pCard->hDevice, outcome);
            EXPECT_EQ(code, mapped ? c.expectedMapped : c.expected);
            EXPECT_EQ(nSystemLastError.load(), c.systemError);
            auto queries = card.log(sim::GET_LAST_ERROR);
            ASSERT_EQ(queries.size(), c.asks ? 1u : 0u) << "GET_LAST_ERROR requests";
            if (c.asks) {
                // With 0xFFFFFFFF preset, a query that succeeds without a reply is neither 0 nor
                // 21, so it ends as 255 with or without the mapping. A zero preset would turn it
                // into success.
                EXPECT_EQ(queries[0].sentWord(0), 0xFFFFFFFFu)
                    << "an unanswered query must read as a failure code";
            }
            // Drops whatever the case left queued, so that it can't answer a request of the next
            // pass.
            card.clearScripts();
        }
    }
}

// Open judgement -----------------------------------------------------------------------------

struct OpenCase {
    const char* what;
    sim::Outcome outcome;
    OpenVerdict verdict;
    DWORD systemError;
};

// The verdict rests on the outcome of the request alone, as judgeOpen isn't given the reply.
// Success is Accepted even with 45 in word 0, error 0 or 1359 is Refused even with word 0 at 0,
// and another error is a WindowsFailure. A caller that wants the refusal code must read it from
// its own reply.
TEST_F(RequestTest, OpenJudgementTellsRefusalsFromWindowsFailures)
{
    const OpenCase cases[] = {
        {"succeeds", sim::Outcome::answer(), OpenVerdict::Accepted, 0},
        {"succeeds with a non-zero return code", sim::Outcome::answerWith({45}),
         OpenVerdict::Accepted, 0},
        {"busy", sim::Outcome::refuse(45), OpenVerdict::Refused, ERROR_INTERNAL_ERROR},
        {"fails with 1359, word 0 is 0", sim::Outcome::driverFails(0), OpenVerdict::Refused,
         ERROR_INTERNAL_ERROR},
        {"fails with 0", sim::Outcome::refuse(7, true), OpenVerdict::Refused, 0},
        {"fails with another error", sim::Outcome::fail(ERROR_GEN_FAILURE),
         OpenVerdict::WindowsFailure, ERROR_GEN_FAILURE},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        storeSystemError(kUntouched);
        card.script(sim::INIT_CARD, c.outcome);
        Reply<1> reply;
        RequestOutcome outcome = sendRequest(pCard->hDevice, TORMELI_INIT_CARD, nullptr, 0,
                                             reply.data(), reply.size());
        EXPECT_EQ(int(judgeOpen(outcome)), int(c.verdict));
        EXPECT_EQ(nSystemLastError.load(), c.systemError);
    }
}

}  // namespace
