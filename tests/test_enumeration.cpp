// Card enumeration: the walk over the device interfaces, the records it lists and the cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/error_state.h"
#include "support/sim_test.h"
#include "tormeli.h"

namespace {

// The device path of a record's detail block.
std::string pathOf(const TORMELI_DeviceRecord& record)
{
    return static_cast<const char*>(record.pInterfaceDetail) + sizeof(DWORD);
}

DWORD detailSizeWord(const TORMELI_DeviceRecord& record)
{
    DWORD nSize = 0;
    std::memcpy(&nSize, record.pInterfaceDetail, sizeof nSize);
    return nSize;
}

class EnumerationTest : public SimTest {
protected:
    // Every record of a list, copied out whole.
    std::vector<TORMELI_DeviceRecord> records(HTORMELIENUM hList)
    {
        std::vector<TORMELI_DeviceRecord> result;
        for (;;) {
            TORMELI_DeviceRecord record{};
            record.nSize = sizeof record;
            int code = TORMELI_EnumNext(hList, &record);
            if (code != TORMELI_Err_Success) {
                EXPECT_EQ(code, TORMELI_Err_NoDevice) << "past the last record";
                return result;
            }
            result.push_back(record);
        }
    }

    // Every device opened was closed exactly once, and the set was destroyed.
    void expectAllReleased()
    {
        for (size_t i = 0; i < cards.size(); ++i) {
            EXPECT_EQ(cards[i]->openHandles(), 0) << "card " << i << " left open";
            EXPECT_LE(cards[i]->opens(), 1) << "card " << i << " opened more than once";
        }
        EXPECT_EQ(machine.setup.setsCreated, 1);
        EXPECT_EQ(machine.setup.setsDestroyed, machine.setup.setsCreated);
    }

public:
    // Reached by the arrangements of parameterised cases.
    using SimTest::machine;

    sim::Card& addCard()
    {
        cards.push_back(&machine.addCard());
        return *cards.back();
    }

    std::vector<sim::Card*> cards;
};

TEST_F(EnumerationTest, ListsTheCardsThatAnswerInOrderAndSkipsTheRest)
{
    sim::Card& first = addCard();
    first.cardInfo = 0x11;
    first.cardData = std::vector<BYTE>{0xA1, 0xA2, 0xA3};
    sim::Card& refused = addCard();
    refused.script(sim::QUERY_CARD, sim::Outcome::refuse(45));
    machine.addInterface("\\\\?\\inactive", 0);
    sim::Card& unopenable = addCard();
    unopenable.openError = ERROR_ACCESS_DENIED;
    sim::Card& second = addCard();
    second.cardInfo = 0x22;  // no card data, after a card that had some
    sim::Card& windowsFailure = addCard();
    windowsFailure.script(sim::QUERY_CARD, sim::Outcome::fail(ERROR_GEN_FAILURE));
    sim::Card& third = addCard();
    third.cardInfo = 0x33;
    third.cardData = std::vector<BYTE>(40, 0x5C);

    HTORMELIENUM hList = TORMELI_EnumInit();
    ASSERT_NE(hList, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_CardRefused)
        << "the last interface skipped with a code was the refused card";

    auto listed = records(hList);
    ASSERT_EQ(listed.size(), 3u);
    const sim::Card* expected[] = {&first, &second, &third};
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "record " << i);
        EXPECT_EQ(listed[i].nSize, 16u);
        EXPECT_EQ(listed[i].nCardInfo, expected[i]->cardInfo);
        EXPECT_EQ(pathOf(listed[i]), expected[i]->path());
        EXPECT_EQ(detailSizeWord(listed[i]), sizeof(DWORD) + expected[i]->path().size() + 1)
            << "the size word holds the block's whole length";
    }
    ASSERT_NE(listed[0].pCardData, nullptr);
    EXPECT_EQ(std::memcmp(listed[0].pCardData, first.cardData->data(), 3), 0);
    EXPECT_EQ(listed[1].pCardData, nullptr);
    ASSERT_NE(listed[2].pCardData, nullptr);
    EXPECT_EQ(std::memcmp(listed[2].pCardData, third.cardData->data(), 40), 0);

    // Enumeration only asks: it never initialises a card nor keeps a device open.
    EXPECT_EQ(first.codes(), (std::vector<DWORD>{sim::QUERY_CARD, sim::QUERY_CARD_DATA,
                                                 sim::QUERY_CARD_DATA}));
    EXPECT_EQ(second.codes(), (std::vector<DWORD>{sim::QUERY_CARD, sim::QUERY_CARD_DATA}));
    EXPECT_EQ(refused.codes(), (std::vector<DWORD>{sim::QUERY_CARD}));
    EXPECT_EQ(unopenable.opens(), 0);
    expectAllReleased();

    ASSERT_EQ(machine.setup.classDevsFlags.size(), 1u);
    EXPECT_EQ(machine.setup.classDevsFlags[0], DWORD(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    EXPECT_EQ(machine.setup.classDevsFlags[0], 0x12u);
    EXPECT_TRUE(IsEqualGUID(machine.setup.classDevsGuids[0], sim::kInterfaceClass));

    EXPECT_EQ(TORMELI_EnumClose(hList), TORMELI_Err_Success);
}

TEST_F(EnumerationTest, OpensDevicesWithoutCreatingFiles)
{
    addCard();
    HTORMELIENUM hList = TORMELI_EnumInit();
    ASSERT_NE(hList, nullptr);
    auto calls = machine.openCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, cards[0]->path());
    EXPECT_EQ(calls[0].access, DWORD(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(calls[0].share, DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(calls[0].disposition, DWORD(OPEN_EXISTING));
    EXPECT_EQ(calls[0].flags, DWORD(FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(calls[0].security);
    EXPECT_FALSE(calls[0].templ);
    auto queries = cards[0]->log(sim::QUERY_CARD);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].sentWord(0), 0u) << "reply preset";
    EXPECT_EQ(queries[0].sentWord(1), 0u) << "reply preset";
    TORMELI_EnumClose(hList);
}

// Walks that give no list; each case on a fresh machine.
struct NoListCase {
    const char* what;
    void (*arrange)(EnumerationTest&);
    int cardError;
    DWORD systemError;
};

std::ostream& operator<<(std::ostream& os, const NoListCase& c) { return os << c.what; }

const NoListCase kNoListCases[] = {
    {"no interface", [](EnumerationTest&) {}, TORMELI_Err_NoDevice, 0},
    {"no active interface",
     [](EnumerationTest& t) {
         t.addCard();
         t.machine.interfaceAt(0).flags = 0;
     },
     TORMELI_Err_NoDevice, 0},
    {"every card refused",
     [](EnumerationTest& t) {
         t.addCard().script(sim::QUERY_CARD, sim::Outcome::refuse(45));
         t.addCard().script(sim::QUERY_CARD, sim::Outcome::refuse(0, true));
     },
     TORMELI_Err_NoDevice, 0},
    {"every detail fetch fails",
     [](EnumerationTest& t) {
         t.addCard();
         t.machine.interfaceAt(0).detailError = ERROR_GEN_FAILURE;
     },
     TORMELI_Err_NoDevice, ERROR_GEN_FAILURE},
    {"no device-information set",
     [](EnumerationTest& t) {
         t.addCard();
         t.machine.setup.classDevsError = ERROR_ACCESS_DENIED;
     },
     TORMELI_Err_Failed, ERROR_ACCESS_DENIED},
};

class EnumerationNoList : public EnumerationTest,
                          public ::testing::WithParamInterface<NoListCase> {};

TEST_P(EnumerationNoList, ReturnsNullWithTheReason)
{
    GetParam().arrange(*this);
    tormeli::storeSystemError(0xC0FFEE);
    EXPECT_EQ(TORMELI_EnumInit(), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), GetParam().cardError);
    EXPECT_EQ(TORMELI_SystemLastError(), GetParam().systemError);
    for (sim::Card* card : cards)
        EXPECT_EQ(card->openHandles(), 0);
    EXPECT_EQ(machine.setup.setsDestroyed, machine.setup.setsCreated);
}

INSTANTIATE_TEST_SUITE_P(, EnumerationNoList, ::testing::ValuesIn(kNoListCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(EnumerationTest, InterfacesThatFailAreSkippedWithTheirCode)
{
    addCard();  // listed
    addCard();
    machine.interfaceAt(1).detailError = ERROR_GEN_FAILURE;
    HTORMELIENUM hList = TORMELI_EnumInit();
    ASSERT_NE(hList, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed) << "failed detail fetch";
    EXPECT_EQ(records(hList).size(), 1u);
    EXPECT_EQ(cards[1]->opens(), 0);
    TORMELI_EnumClose(hList);
}

TEST_F(EnumerationTest, DetailSizeBelowTheFixedPartSkipsTheInterface)
{
    addCard();
    addCard();
    machine.interfaceAt(0).requiredSize = 4;
    HTORMELIENUM hList = TORMELI_EnumInit();
    ASSERT_NE(hList, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed);
    EXPECT_EQ(machine.setup.detailFetches, 1) << "only the second interface's detail is fetched";
    EXPECT_EQ(TORMELI_SystemLastError(), 0u) << "the second card's queries came last";
    auto listed = records(hList);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(pathOf(listed[0]), cards[1]->path());
    EXPECT_EQ(cards[0]->opens(), 0);
    TORMELI_EnumClose(hList);
}

TEST_F(EnumerationTest, DetailBlockCarriesTheRequiredSize)
{
    addCard();
    machine.interfaceAt(0).requiredSize = 300;
    HTORMELIENUM hList = TORMELI_EnumInit();
    ASSERT_NE(hList, nullptr);
    auto listed = records(hList);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(detailSizeWord(listed[0]), 300u);
    EXPECT_EQ(pathOf(listed[0]), cards[0]->path());
    TORMELI_EnumClose(hList);
}

// A detail block whose path does not end inside it is passed over like a device that does not
// open: nothing past the block is read as a path, and the next card is listed.
TEST_F(EnumerationTest, PathNotEndingInsideItsBlockIsPassedOver)
{
    addCard();
    addCard();
    machine.interfaceAt(0).bPathUnterminated = true;
    HTORMELIENUM hList = TORMELI_EnumInit();
    ASSERT_NE(hList, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Success) << "no code, as for a closed device";
    auto listed = records(hList);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(pathOf(listed[0]), cards[1]->path());
    ASSERT_EQ(machine.openCalls().size(), 1u) << "the first path was given to CreateFileA";
    EXPECT_EQ(machine.openCalls()[0].name, cards[1]->path());
    TORMELI_EnumClose(hList);
    expectAllReleased();
}

TEST_F(EnumerationTest, WalkEndsAtTheFirstFailedEnumeration)
{
    addCard();
    addCard();
    addCard();
    machine.interfaceAt(1).enumError = ERROR_GEN_FAILURE;
    HTORMELIENUM hList = TORMELI_EnumInit();
    ASSERT_NE(hList, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Success);
    EXPECT_EQ(records(hList).size(), 1u);
    EXPECT_EQ(cards[2]->opens(), 0) << "no interface after the failure is looked at";
    TORMELI_EnumClose(hList);
}

TEST_F(EnumerationTest, OversizedOrEmptyCardDataGivesNoBlock)
{
    addCard().script(sim::QUERY_CARD_DATA, sim::Outcome::sizeAnswer(0));
    addCard().script(sim::QUERY_CARD_DATA, sim::Outcome::sizeAnswer(1024 * 1024 + 1));
    addCard().script(sim::QUERY_CARD_DATA, sim::Outcome::fail(ERROR_INVALID_PARAMETER, {27, 8}));
    HTORMELIENUM hList = TORMELI_EnumInit();
    ASSERT_NE(hList, nullptr);
    auto listed = records(hList);
    ASSERT_EQ(listed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[i].pCardData, nullptr) << "card " << i;
        EXPECT_EQ(cards[i]->count(sim::QUERY_CARD_DATA), 1) << "no fetch for card " << i;
    }
    TORMELI_EnumClose(hList);
}

// The cursor -------------------------------------------------------------------------------

class EnumCursorTest : public EnumerationTest {
protected:
    void SetUp() override
    {
        addCard().cardInfo = 0x101;
        addCard().cardInfo = 0x202;
        hList = TORMELI_EnumInit();
        ASSERT_NE(hList, nullptr);
    }
    void TearDown() override
    {
        if (hList) {
            EXPECT_EQ(TORMELI_EnumClose(hList), TORMELI_Err_Success);
        }
        EnumerationTest::TearDown();
    }

    HTORMELIENUM hList = nullptr;
};

constexpr DWORD kMarker = 0xA5A5A5A5;

struct Buffer {
    DWORD words[6] = {kMarker, kMarker, kMarker, kMarker, kMarker, kMarker};
    TORMELI_DeviceRecord* record() { return reinterpret_cast<TORMELI_DeviceRecord*>(words); }
};

TEST_F(EnumCursorTest, CountsInOrder)
{
    // 16 hands out the first record, 17 refuses without moving, 8 hands out the second, and the
    // cursor then stays past the end; 0 past the end gives 1 as well.
    Buffer whole;
    whole.words[0] = 16;
    ASSERT_EQ(TORMELI_EnumNext(hList, whole.record()), 0);
    EXPECT_EQ(whole.words[1], 0x101u);
    EXPECT_NE(whole.words[2], kMarker);
    EXPECT_EQ(whole.words[4], kMarker);

    Buffer tooMany;
    tooMany.words[0] = 17;
    EXPECT_EQ(TORMELI_EnumNext(hList, tooMany.record()), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(tooMany.words[1], kMarker);

    Buffer half;
    half.words[0] = 8;
    ASSERT_EQ(TORMELI_EnumNext(hList, half.record()), 0);
    EXPECT_EQ(half.words[0], 16u);
    EXPECT_EQ(half.words[1], 0x202u) << "the cursor did not move on the refused count";
    EXPECT_EQ(half.words[2], kMarker);
    EXPECT_EQ(half.words[3], kMarker);

    for (DWORD count : {16u, 0u, 16u}) {
        Buffer past;
        past.words[0] = count;
        EXPECT_EQ(TORMELI_EnumNext(hList, past.record()), TORMELI_Err_NoDevice);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoDevice);
        EXPECT_EQ(past.words[1], kMarker);
    }
}

TEST_F(EnumCursorTest, CountZeroAdvancesWithoutCopying)
{
    Buffer nothing;
    nothing.words[0] = 0;
    ASSERT_EQ(TORMELI_EnumNext(hList, nothing.record()), TORMELI_Err_Success);
    EXPECT_EQ(nothing.words[0], 0u);
    EXPECT_EQ(nothing.words[1], kMarker);
    Buffer next;
    next.words[0] = 16;
    ASSERT_EQ(TORMELI_EnumNext(hList, next.record()), TORMELI_Err_Success);
    EXPECT_EQ(next.words[1], 0x202u) << "the zero count moved the cursor";
}

TEST_F(EnumCursorTest, NullArgumentsAreInvalid)
{
    Buffer buffer;
    buffer.words[0] = 16;
    EXPECT_EQ(TORMELI_EnumNext(nullptr, buffer.record()), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_EnumNext(hList, nullptr), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);
    ASSERT_EQ(TORMELI_EnumNext(hList, buffer.record()), TORMELI_Err_Success);
    EXPECT_EQ(buffer.words[1], 0x101u) << "a refused call does not move the cursor";
}

TEST_F(EnumCursorTest, CloseLeavesTheCardErrorAndNullGivesInvalidParameter)
{
    tormeli::storeCardError(TORMELI_Err_NoFrame);
    EXPECT_EQ(TORMELI_EnumClose(hList), TORMELI_Err_Success);
    hList = nullptr;
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoFrame) << "closing stores nothing";
    EXPECT_EQ(TORMELI_EnumClose(nullptr), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);
}

}  // namespace
