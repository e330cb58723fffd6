// The card-data protocol: a size query answered with 87 and code 28, then the fetch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/card_data.h"
#include "driver/error_state.h"
#include "support/sim_test.h"
#include "support/test_card.h"

using namespace tormeli;

namespace {

class CardDataTest : public SimTest {
protected:
    void TearDown() override
    {
        destroyTestCard(pCard);
        SimTest::TearDown();
    }

    CardDataResult query(BlockPtr& pBlock)
    {
        card.clearLog();
        return queryCardData(pCard->hDevice, pBlock);
    }

    sim::Card& card = machine.addCard();
    TORMELI_Card* pCard = makeTestCard(card);
};

TEST_F(CardDataTest, SizeQueryThenFetchIntoAZeroedBlock)
{
    card.cardData = std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7};
    BlockPtr pBlock;
    ASSERT_EQ(query(pBlock), CardDataResult::Filled);
    ASSERT_TRUE(pBlock);
    EXPECT_EQ(std::memcmp(pBlock.get(), card.cardData->data(), 7), 0);

    auto calls = card.log(sim::QUERY_CARD_DATA);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(inputWords(calls[0]), (std::vector<DWORD>{0, 0})) << "the size query";
    EXPECT_EQ(inputWords(calls[1]), (std::vector<DWORD>{DWORD(uintptr_t(pBlock.get())), 7}))
        << "the fetch";
    EXPECT_EQ(nSystemLastError.load(), 0u) << "the fetch's last error is stored";
}

TEST_F(CardDataTest, OnlyError87WithCode28LeadsOn)
{
    struct Case {
        const char* what;
        sim::Outcome sizeQuery;
        bool offered;
        DWORD systemError;
    };
    const Case cases[] = {
        {"87 with code 28", sim::Outcome::sizeAnswer(16), true, 0},
        {"success with error 87 and code 28",
         sim::Outcome{sim::Outcome::Kind::Answer, ERROR_INVALID_PARAMETER, {28, 16}}, true, 0},
        {"87 with code 27", sim::Outcome::fail(ERROR_INVALID_PARAMETER, {27, 16}), false,
         ERROR_INVALID_PARAMETER},
        {"another error with code 28", sim::Outcome::fail(ERROR_GEN_FAILURE, {28, 16}), false,
         ERROR_GEN_FAILURE},
        {"1359 with code 28", sim::Outcome::driverFails(28, {16}), false, ERROR_INTERNAL_ERROR},
        {"success", sim::Outcome::answerWith({0, 16}), false, 0},
        {"size 0", sim::Outcome::sizeAnswer(0), false, ERROR_INVALID_PARAMETER},
        {"size 1 MiB", sim::Outcome::sizeAnswer(kMaxCardDataSize), true, 0},
        {"size above 1 MiB", sim::Outcome::sizeAnswer(kMaxCardDataSize + 1), false,
         ERROR_INVALID_PARAMETER},
        {"size 0xFFFFFFFF", sim::Outcome::sizeAnswer(0xFFFFFFFF), false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeSystemError(12345);
        card.script(sim::QUERY_CARD_DATA, c.sizeQuery);
        BlockPtr pBlock;
        EXPECT_EQ(query(pBlock), c.offered ? CardDataResult::Filled : CardDataResult::None);
        EXPECT_EQ(bool(pBlock), c.offered);
        EXPECT_EQ(card.log(sim::QUERY_CARD_DATA).size(), c.offered ? 2u : 1u)
            << "a second call only for an offered block";
        EXPECT_EQ(nSystemLastError.load(), c.systemError);
    }
}

TEST_F(CardDataTest, FailedFetchStillGivesTheZeroedBlock)
{
    card.script(sim::QUERY_CARD_DATA, sim::Outcome::sizeAnswer(12));
    card.script(sim::QUERY_CARD_DATA, sim::Outcome::fail(ERROR_GEN_FAILURE, {5, 5}));
    BlockPtr pBlock;
    ASSERT_EQ(query(pBlock), CardDataResult::Filled);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(pBlock[i], 0) << "byte " << i;
    EXPECT_EQ(nSystemLastError.load(), DWORD(ERROR_GEN_FAILURE));
}

}  // namespace
