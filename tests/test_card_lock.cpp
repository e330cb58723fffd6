// The card lock as the exports that take it meet it when something went wrong with it: left
// owned by a thread that ended (abandoned), or a wait on it that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "driver/error_state.h"
#include "support/sim_card_fixture.h"
#include "tormeli.h"

namespace {

constexpr DWORD kUntouched = 0xE7E7E7E7;

// What the exports below write for their caller, set to a marker before each call.
struct Outputs {
    TORMELI_Config config;
    DWORD nTimeout;
    BYTE byValue;

    Outputs() { std::memset(this, 0xCD, sizeof *this); }
    bool untouched() const
    {
        Outputs fresh;
        return std::memcmp(this, &fresh, sizeof *this) == 0;
    }
};

// Exports that take the card lock on their way in, through each of the ways the library takes
// it: the record fill that needs no open device, a driver request, an I2C request, and a decoder
// control whose I2C requests take it once more.
struct ExportCase {
    const char* name;
    std::function<int(HTORMELI, Outputs&)> call;
    DWORD request;  // the request it sends on success
};
const ExportCase kExports[] = {
    {"TORMELI_DefaultConfig",
     [](HTORMELI p, Outputs& o) { return TORMELI_DefaultConfig(p, &o.config); }, 0},
    {"TORMELI_GetDMATimeout",
     [](HTORMELI p, Outputs& o) { return TORMELI_GetDMATimeout(p, &o.nTimeout); },
     sim::GET_DMA_TIMEOUT},
    {"noexp_TORMELI_ReadI2C",
     [](HTORMELI p, Outputs& o) { return noexp_TORMELI_ReadI2C(p, 10, &o.byValue); },
     sim::READ_I2C},
    {"TORMELI_setBrightness", [](HTORMELI p, Outputs&) { return TORMELI_setBrightness(p, 100); },
     sim::WRITE_I2C},
};

// Takes a mutex on a thread that then ends without releasing it. False when the mutex stayed
// owned by another thread (a fault of the previous call; the wait is bounded for that case only).
bool abandon(HANDLE hMutex)
{
    DWORD dwWait = WAIT_FAILED;
    std::thread([&] { dwWait = WaitForSingleObject(hMutex, 5000); }).join();
    return dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
}

// What a zero-time wait for the mutex gives on another thread (which then lets go of it).
DWORD pollElsewhere(HANDLE hMutex)
{
    DWORD dwWait = WAIT_FAILED;
    std::thread([&] {
        dwWait = WaitForSingleObject(hMutex, 0);
        if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED)
            ReleaseMutex(hMutex);
    }).join();
    return dwWait;
}

using CardLockTest = SimCardTest;

}  // namespace

// A card lock whose owner ended while holding it counts as taken: the export does its work and
// releases the lock, which is then free and no longer abandoned.
TEST_F(CardLockTest, AbandonedLockCountsAsTaken)
{
    for (const ExportCase& c : kExports) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(abandon(pCard->mutexCard)) << "the card lock was left owned";
        simCard.clearLog();
        Outputs outputs;
        EXPECT_EQ(c.call(pCard, outputs), TORMELI_Err_Success);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Success);
        if (c.request) {
            ASSERT_FALSE(simCard.codes().empty());
            EXPECT_EQ(simCard.codes().back(), c.request);
        } else {
            EXPECT_FALSE(outputs.untouched()) << "the record was not filled";
        }
        EXPECT_EQ(pollElsewhere(pCard->mutexCard), DWORD(WAIT_OBJECT_0))
            << "the lock was left owned (258) or abandoned again (128)";
    }
}

// A wait on the card lock that fails (here the card's lock handle lacks the right to wait on
// it): the export stores and returns 255 with the wait's Windows error as the system error, sends
// nothing and writes nothing for its caller.
TEST_F(CardLockTest, FailedWaitGivesFailedWithTheSystemError)
{
    HANDLE hLock = pCard->mutexCard;
    HANDLE hUnwaitable = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), hLock, GetCurrentProcess(), &hUnwaitable,
                                MUTANT_QUERY_STATE, FALSE, 0));
    ASSERT_EQ(WaitForSingleObject(hUnwaitable, 0), WAIT_FAILED);
    const DWORD dwWaitError = GetLastError();
    ASSERT_NE(dwWaitError, 0u);
    ASSERT_NE(dwWaitError, kUntouched);

    pCard->mutexCard = hUnwaitable;
    simCard.clearLog();
    for (const ExportCase& c : kExports) {
        SCOPED_TRACE(c.name);
        tormeli::storeSystemError(kUntouched);
        Outputs outputs;
        EXPECT_EQ(c.call(pCard, outputs), TORMELI_Err_Failed);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed);
        EXPECT_EQ(TORMELI_SystemLastError(), dwWaitError);
        EXPECT_TRUE(outputs.untouched());
    }
    pCard->mutexCard = hLock;
    CloseHandle(hUnwaitable);
    EXPECT_TRUE(simCard.codes().empty()) << "a request went out without the card lock";
    EXPECT_EQ(pollElsewhere(hLock), DWORD(WAIT_OBJECT_0));

    // With its lock back, the card works as before.
    Outputs outputs;
    EXPECT_EQ(TORMELI_GetDMATimeout(pCard, &outputs.nTimeout), TORMELI_Err_Success);
}
