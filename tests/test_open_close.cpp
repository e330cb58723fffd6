// Opening and closing cards: the interface walks, the failure table, and what TORMELI_Done
// releases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder.h"
#include "driver/card.h"
#include "support/open_card.h"
#include "support/sim_test.h"
#include "tormeli.h"

namespace {

using OpenClose = SimTest;

// A device-interface detail block as enumeration keeps it: the size word, then the path.
std::vector<BYTE> detailBlock(const std::string& path)
{
    std::vector<BYTE> block(sizeof(DWORD) + path.size() + 1);
    DWORD cbSize = DWORD(block.size());
    std::memcpy(block.data(), &cbSize, sizeof cbSize);
    std::memcpy(block.data() + sizeof cbSize, path.c_str(), path.size() + 1);
    return block;
}

bool handleOpen(HANDLE h)
{
    DWORD dwFlags = 0;
    return GetHandleInformation(h, &dwFlags) != FALSE;
}

std::vector<sim::Decoder::Access> startupWrites()
{
    return {{0x0E, 0x8B, true}, {0x14, 0x01, true}, {0x81, 0x03, true}};
}

}  // namespace

TEST_F(OpenClose, InitOpensTheCardAndHandsOutAFreshRecord)
{
    sim::Card& card = machine.addCard();
    TORMELI_Card* pCard = TORMELI_Init();
    ASSERT_NE(pCard, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), 0);

    EXPECT_EQ(machine.setup.classDevsFlags, std::vector<DWORD>{DIGCF_DEVICEINTERFACE});
    EXPECT_EQ(machine.setup.setsDestroyed, machine.setup.setsCreated);
    EXPECT_EQ(card.codes(), (std::vector<DWORD>{sim::INIT_CARD, sim::WRITE_I2C, sim::WRITE_I2C,
                                                sim::WRITE_I2C}));
    EXPECT_EQ(card.component<sim::Decoder>().writes(), startupWrites());

    // The record as an open call hands it out.
    const TORMELI_Config& config = pCard->config;
    EXPECT_EQ(config.nSize, 112u);
    EXPECT_EQ(config.wnd60Hz.nSize, 36u);
    EXPECT_EQ(config.wnd50Hz.nSize, 36u);
    EXPECT_EQ(config.fGamma, 1.0f);
    EXPECT_EQ(config.nInputChannel, 0u);
    EXPECT_EQ(config.nBrightness, 0);
    EXPECT_EQ(config.wnd60Hz.nOutWidth, 0u);
    EXPECT_EQ(pCard->nFrameSize, 0u);
    EXPECT_EQ(pCard->pPixelsAlloc.load(), nullptr);
    EXPECT_EQ(pCard->nLastBuffer.load(), 0);
    for (HANDLE h : {pCard->mutexPixelsBuf1, pCard->mutexPixelsBuf2, pCard->mutexCard,
                     pCard->eventErrorState})
        EXPECT_TRUE(handleOpen(h));
    EXPECT_EQ(pCard->byClampGamma[280 + 77], 77);
    // Before any preparation a snapshot is refused.
    EXPECT_EQ(TORMELI_SnapFrame(pCard), TORMELI_Err_NotPrepared);

    EXPECT_EQ(TORMELI_Done(pCard), 0);
    EXPECT_EQ(card.count(sim::DONE_CARD), 1);
    EXPECT_EQ(card.openHandles(), 0);
}

TEST_F(OpenClose, NoActiveInterfaceMeansNoDevice)
{
    machine.addInterface("\\\\?\\inactive", 0);
    EXPECT_EQ(TORMELI_Init(), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoDevice);
    EXPECT_EQ(noexp_TORMELI_Init_NoCheck(), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoDevice);
    EXPECT_TRUE(machine.openCalls().empty());
    EXPECT_EQ(machine.setup.setsDestroyed, 2);
}

// Each answer of the only card to TORMELI_INIT_CARD: what TORMELI_Init and TORMELI_InitByHandle
// end with. A refused or failed device is closed once and never gets TORMELI_DONE_CARD.
TEST_F(OpenClose, RefusalsOfTheOnlyCard)
{
    struct Case {
        const char* what;
        sim::Outcome outcome;
        int nInit;
        int nByHandle;
    };
    const Case cases[] = {
        {"busy (45)", sim::Outcome::refuse(45), TORMELI_Err_CardRefused, TORMELI_Err_Failed},
        {"busy with error 0", sim::Outcome::refuse(45, true), TORMELI_Err_CardRefused,
         TORMELI_Err_Failed},
        {"refused (7)", sim::Outcome::refuse(7), TORMELI_Err_CardRefused,
         TORMELI_Err_CardRefused},
        {"refused with word 0 = 0", sim::Outcome::refuse(0), TORMELI_Err_CardRefused,
         TORMELI_Err_CardRefused},
        {"refused without a reply", sim::Outcome::fail(ERROR_INTERNAL_ERROR),
         TORMELI_Err_CardRefused, TORMELI_Err_CardRefused},
        {"Windows failure", sim::Outcome::fail(ERROR_GEN_FAILURE), TORMELI_Err_NoDevice,
         TORMELI_Err_Failed},
    };
    sim::Card& card = machine.addCard();
    const std::vector<BYTE> block = detailBlock(card.path());
    int nOpens = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card.script(sim::INIT_CARD, c.outcome);
        EXPECT_EQ(TORMELI_Init(), nullptr);
        EXPECT_EQ(TORMELI_CardLastError(), c.nInit);
        card.script(sim::INIT_CARD, c.outcome);
        EXPECT_EQ(TORMELI_InitByHandle(block.data()), nullptr);
        EXPECT_EQ(TORMELI_CardLastError(), c.nByHandle);
        nOpens += 2;
        EXPECT_EQ(card.opens(), nOpens);
        EXPECT_EQ(card.closes(), nOpens);
    }
    EXPECT_EQ(card.count(sim::DONE_CARD), 0);
    EXPECT_EQ(card.count(sim::WRITE_I2C), 0);
}

TEST_F(OpenClose, InitGoesOnPastARefusedCard)
{
    sim::Card& first = machine.addCard();
    sim::Card& second = machine.addCard();
    first.script(sim::INIT_CARD, sim::Outcome::refuse(45));
    TORMELI_Card* pCard = TORMELI_Init();
    ASSERT_NE(pCard, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    EXPECT_EQ(first.closes(), 1);
    EXPECT_EQ(second.openHandles(), 1);
    EXPECT_EQ(TORMELI_Done(pCard), 0);
    EXPECT_EQ(first.count(sim::DONE_CARD), 0);
    EXPECT_EQ(second.count(sim::DONE_CARD), 1);
}

TEST_F(OpenClose, InitStopsAtTheFirstAcceptedCard)
{
    sim::Card& first = machine.addCard();
    sim::Card& second = machine.addCard();
    TORMELI_Card* pCard = TORMELI_Init();
    ASSERT_NE(pCard, nullptr);
    EXPECT_EQ(first.openHandles(), 1);
    EXPECT_EQ(second.opens(), 0);
    EXPECT_EQ(machine.setup.detailFetches, 1);
    TORMELI_Done(pCard);
}

TEST_F(OpenClose, ADeviceThatDoesNotOpenIsPassedOver)
{
    sim::Card& card = machine.addCard();
    card.openError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(TORMELI_Init(), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoDevice);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_ACCESS_DENIED));

    // A second card behind it is still found.
    sim::Card& next = machine.addCard();
    TORMELI_Card* pCard = TORMELI_Init();
    ASSERT_NE(pCard, nullptr);
    EXPECT_EQ(next.openHandles(), 1);
    TORMELI_Done(pCard);
}

// With several active interfaces the unchecked open keeps the first device that opens and opens
// no other; it never asks the driver to accept the card, but closing it does send DONE_CARD.
TEST_F(OpenClose, InitNoCheckKeepsTheFirstDeviceThatOpens)
{
    sim::Card& broken = machine.addCard();
    broken.openError = ERROR_ACCESS_DENIED;
    sim::Card& first = machine.addCard();
    sim::Card& second = machine.addCard();
    TORMELI_Card* pCard = noexp_TORMELI_Init_NoCheck();
    ASSERT_NE(pCard, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    EXPECT_EQ(first.openHandles(), 1);
    EXPECT_EQ(second.opens(), 0);
    EXPECT_EQ(first.count(sim::INIT_CARD), 0);
    EXPECT_EQ(first.component<sim::Decoder>().writes(), startupWrites());
    TORMELI_Done(pCard);
    EXPECT_EQ(first.count(sim::DONE_CARD), 1);
    EXPECT_EQ(first.openHandles(), 0);
}

// A path of 259 characters fits the library's path buffer with its terminating zero; a longer
// one is passed over like a device that does not open.
TEST_F(OpenClose, APathTooLongForThePathBufferIsPassedOver)
{
    const std::string prefix = "\\\\?\\long#";
    sim::Card& tooLong = machine.addCard(prefix + std::string(260 - prefix.size(), 'x'));
    EXPECT_EQ(TORMELI_Init(), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoDevice);
    EXPECT_EQ(noexp_TORMELI_Init_NoCheck(), nullptr);
    EXPECT_EQ(tooLong.opens(), 0);
    EXPECT_TRUE(machine.openCalls().empty());

    sim::Card& fits = machine.addCard(prefix + std::string(259 - prefix.size(), 'y'));
    TORMELI_Card* pCard = TORMELI_Init();
    ASSERT_NE(pCard, nullptr);
    EXPECT_EQ(fits.openHandles(), 1);
    ASSERT_EQ(machine.openCalls().size(), 1u);
    EXPECT_EQ(machine.openCalls()[0].name.size(), 259u);
    TORMELI_Done(pCard);
}

// A detail block whose path does not end inside it is passed over by both walking open calls.
TEST_F(OpenClose, PathNotEndingInsideItsBlockIsPassedOver)
{
    machine.addCard();
    machine.interfaceAt(0).bPathUnterminated = true;
    EXPECT_EQ(TORMELI_Init(), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoDevice);
    EXPECT_EQ(noexp_TORMELI_Init_NoCheck(), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoDevice);
    EXPECT_TRUE(machine.openCalls().empty());
}

// Failures of the setup services end the walk at once, for both walking open calls.
TEST_F(OpenClose, SetupServiceFailuresEndTheOpen)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int nCode;
        DWORD dwSystemError;
    };
    sim::Card& card = machine.addCard();
    sim::Interface& itf = machine.interfaceAt(0);
    machine.addCard();  // a good card behind it is never reached
    const Case cases[] = {
        {"the device-information set", [&] { machine.setup.classDevsError = ERROR_NOT_ENOUGH_MEMORY; },
         TORMELI_Err_Failed, ERROR_NOT_ENOUGH_MEMORY},
        {"the detail fetch", [&] { itf.detailError = ERROR_GEN_FAILURE; }, TORMELI_Err_Failed,
         ERROR_GEN_FAILURE},
        // A size below the block's fixed part: the query failed for another reason.
        {"a detail size below 5", [&] { itf.requiredSize = 4; }, TORMELI_Err_Failed,
         ERROR_INSUFFICIENT_BUFFER},
        // The system error stays as the set's creation left it.
        {"a detail block too large to allocate", [&] { itf.requiredSize = 0xFFFFFFF0; },
         TORMELI_Err_NoMemory, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.setup.classDevsError = 0;
        itf.detailError = 0;
        itf.requiredSize.reset();
        c.arrange();
        for (auto open : {TORMELI_Init, noexp_TORMELI_Init_NoCheck}) {
            EXPECT_EQ(open(), nullptr);
            EXPECT_EQ(TORMELI_CardLastError(), c.nCode);
            EXPECT_EQ(TORMELI_SystemLastError(), c.dwSystemError);
        }
        EXPECT_EQ(machine.setup.setsDestroyed, machine.setup.setsCreated);
    }
    EXPECT_TRUE(machine.openCalls().empty());
    EXPECT_EQ(card.opens(), 0);
}

// Only the third start-up write decides: when it fails the open fails after the driver accepted
// the card, so the card gets TORMELI_DONE_CARD; a failing first write alone does not matter.
TEST_F(OpenClose, TheThirdStartupWriteDecides)
{
    sim::Card& card = machine.addCard();
    sim::Decoder& decoder = card.component<sim::Decoder>();
    for (auto open : {TORMELI_Init, noexp_TORMELI_Init_NoCheck}) {
        card.clearLog();
        decoder.failWrite(0x81, sim::Outcome::fail(ERROR_GEN_FAILURE));
        EXPECT_EQ(open(), nullptr);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed);
        EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_GEN_FAILURE));
        std::vector<DWORD> codes = card.codes();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), sim::DONE_CARD);
        EXPECT_EQ(card.count(sim::DONE_CARD), open == TORMELI_Init ? 1 : 2);
        EXPECT_EQ(card.openHandles(), 0);
    }
    EXPECT_EQ(card.count(sim::INIT_CARD), 1);

    decoder.failWrite(0x0E, sim::Outcome::fail(ERROR_GEN_FAILURE));
    TORMELI_Card* pCard = TORMELI_Init();
    ASSERT_NE(pCard, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    TORMELI_Done(pCard);
}

TEST_F(OpenClose, InitByHandleOpensTheCallersBlockInPlace)
{
    EXPECT_EQ(TORMELI_InitByHandle(nullptr), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);

    sim::Card& other = machine.addCard();
    sim::Card& card = machine.addCard();
    std::vector<BYTE> block = detailBlock(card.path());
    const std::vector<BYTE> before = block;
    TORMELI_Card* pCard = TORMELI_InitByHandle(block.data());
    ASSERT_NE(pCard, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    EXPECT_EQ(block, before);
    EXPECT_TRUE(machine.setup.classDevsFlags.empty());
    EXPECT_EQ(other.opens(), 0);
    EXPECT_EQ(card.codes().front(), sim::INIT_CARD);
    EXPECT_EQ(card.component<sim::Decoder>().writes(), startupWrites());
    // The block is not needed once the call has returned.
    block.assign(block.size(), 0);
    EXPECT_EQ(TORMELI_Done(pCard), 0);
    EXPECT_EQ(card.count(sim::DONE_CARD), 1);
    EXPECT_EQ(card.openHandles(), 0);
}

TEST_F(OpenClose, InitByHandleWithAPathThatDoesNotOpen)
{
    sim::Card& card = machine.addCard();
    card.openError = ERROR_SHARING_VIOLATION;
    const std::vector<BYTE> block = detailBlock(card.path());
    EXPECT_EQ(TORMELI_InitByHandle(block.data()), nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_CardRefused);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(card.codes().empty());
}

TEST_F(OpenClose, DoneClosesEverythingAndStoresNothing)
{
    EXPECT_EQ(TORMELI_Done(nullptr), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);

    sim::Card& card = machine.addCard();
    TORMELI_Card* pCard = TORMELI_Init();
    ASSERT_NE(pCard, nullptr);
    const HANDLE objects[] = {pCard->mutexPixelsBuf1, pCard->mutexPixelsBuf2, pCard->mutexCard,
                              pCard->eventErrorState};

    // Snapshots make a frame store; the driver may use it until it has let go of the card.
    TORMELI_Config config = defaultConfig();
    ASSERT_EQ(TORMELI_Prepare(pCard, &config), 0);
    ASSERT_EQ(TORMELI_SnapFrame(pCard), 0);
    bool bStoreAtDoneCard = false;
    card.setHandler(sim::DONE_CARD, [&](sim::Request& r) {
        bStoreAtDoneCard = pCard->pPixelsAlloc.load() != nullptr;
        r.reply(0, 0);
    });

    TORMELI_LockBuffer(pCard, nullptr, nullptr);  // leaves 5 as the card error
    card.clearLog();
    EXPECT_EQ(TORMELI_Done(pCard), 0);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);
    EXPECT_EQ(card.codes(), std::vector<DWORD>{sim::DONE_CARD});
    EXPECT_TRUE(bStoreAtDoneCard);
    EXPECT_EQ(card.openHandles(), 0);
    for (HANDLE h : objects)
        EXPECT_FALSE(handleOpen(h));
}

// Two cards in one process keep their own records and locks.
TEST_F(OpenClose, TwoCardsAreIndependent)
{
    machine.addCard();
    machine.addCard();
    TORMELI_Card* pFirst = TORMELI_Init();
    sim::Card& second = machine.card(1);
    const std::vector<BYTE> block = detailBlock(second.path());
    TORMELI_Card* pSecond = TORMELI_InitByHandle(block.data());
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_NE(pFirst->mutexCard, pSecond->mutexCard);
    EXPECT_NE(pFirst->hDevice, pSecond->hDevice);
    TORMELI_Done(pFirst);
    EXPECT_EQ(second.openHandles(), 1);
    TORMELI_Done(pSecond);
}
