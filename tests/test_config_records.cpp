// The configuration records: defaults, the card's copy, and both under the card lock.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "driver/error_state.h"
#include "support/sim_test.h"
#include "support/test_card.h"
#include "tormeli.h"

namespace {

constexpr DWORD kUntouched = 0xC0FFEE;
constexpr DWORD kOne = 0x3F800000;  // 1.0f

struct Words {
    DWORD w[28];
};

Words wordsOf(const TORMELI_Config& config)
{
    static_assert(sizeof(Words) == sizeof(TORMELI_Config), "28 words");
    Words words;
    std::memcpy(&words, &config, sizeof words);
    return words;
}

void expectWords(const TORMELI_Config& config, const DWORD (&expected)[28])
{
    Words words = wordsOf(config);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(words.w[i], expected[i]) << "word " << i;
}

TORMELI_Config garbage()
{
    TORMELI_Config config;
    std::memset(&config, 0xCD, sizeof config);
    return config;
}

class ConfigTest : public SimTest {
protected:
    void SetUp() override { tormeli::storeSystemError(kUntouched); }
    void TearDown() override
    {
        destroyTestCard(pCard);
        SimTest::TearDown();
    }

    sim::Card& card = machine.addCard();
    TORMELI_Card* pCard = makeTestCard(card);
};

TEST_F(ConfigTest, DefaultsOverwriteEveryByte)
{
    const DWORD expected[28] = {
        112, 0, 0, 0, 1, 128, 68, 64, 0, kOne,  //
        36, 0, 720, 720, 0, 480, 480, 0, 0,     // 60 Hz window
        36, 0, 720, 720, 0, 576, 576, 0, 0,     // 50 Hz window
    };
    TORMELI_Config config = garbage();
    config.nSize = 5;  // not read
    tormeli::storeCardError(TORMELI_Err_NoFrame);
    ASSERT_EQ(TORMELI_DefaultConfig(pCard, &config), TORMELI_Err_Success);
    expectWords(config, expected);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Success);
    EXPECT_EQ(TORMELI_SystemLastError(), kUntouched);
    EXPECT_EQ(card.log().size(), 0u) << "no request is sent";
}

TEST_F(ConfigTest, DefaultsNeedNoOpenDevice)
{
    HANDLE hDevice = pCard->hDevice;
    pCard->hDevice = INVALID_HANDLE_VALUE;
    TORMELI_Config config = garbage();
    EXPECT_EQ(TORMELI_DefaultConfig(pCard, &config), TORMELI_Err_Success);
    EXPECT_EQ(config.wnd50Hz.nOutHeight, 576u);
    EXPECT_EQ(TORMELI_GetCurrentConfig(pCard, &config), TORMELI_Err_Success);
    pCard->hDevice = hDevice;
}

TEST_F(ConfigTest, CopyRightAfterMakingTheCard)
{
    const DWORD expected[28] = {
        112, 0, 0, 0, 0, 0, 0, 0, 0, kOne,  //
        36, 0, 0, 0, 0, 0, 0, 0, 0,         //
        36, 0, 0, 0, 0, 0, 0, 0, 0,         //
    };
    TORMELI_Config config = garbage();
    ASSERT_EQ(TORMELI_GetCurrentConfig(pCard, &config), TORMELI_Err_Success);
    expectWords(config, expected);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Success);
    EXPECT_EQ(TORMELI_SystemLastError(), kUntouched);
}

TEST_F(ConfigTest, CopyIsTheCardsConfigurationAsItStands)
{
    pCard->config.nStandard = 2;
    pCard->config.nFreq = 1;
    pCard->config.nBrightness = -3;
    pCard->config.fGamma = 2.2f;
    pCard->config.wnd50Hz.nInWidth = 640;
    pCard->config.wnd60Hz.b8Bit = 1;
    TORMELI_Config config = garbage();
    ASSERT_EQ(TORMELI_GetCurrentConfig(pCard, &config), TORMELI_Err_Success);
    EXPECT_EQ(std::memcmp(&config, &pCard->config, sizeof config), 0);
}

// Both exports: (card, record).
using ConfigExport = int(WINAPI*)(HTORMELI, TORMELI_Config*);
struct ExportCase {
    const char* name;
    ConfigExport fn;
};
const ExportCase kExports[] = {
    {"TORMELI_DefaultConfig", TORMELI_DefaultConfig},
    {"TORMELI_GetCurrentConfig", TORMELI_GetCurrentConfig},
};

// Whether another thread can take the card lock at once.
bool lockIsFree(TORMELI_Card* pCard)
{
    bool bFree = false;
    std::thread other([&] {
        DWORD dwWait = WaitForSingleObject(pCard->mutexCard, 0);
        bFree = dwWait == WAIT_OBJECT_0;
        if (bFree)
            ReleaseMutex(pCard->mutexCard);
    });
    other.join();
    return bFree;
}

TEST_F(ConfigTest, NullArgumentsAreInvalidAndLeaveTheLockFree)
{
    for (const ExportCase& c : kExports) {
        SCOPED_TRACE(c.name);
        TORMELI_Config config = garbage();
        tormeli::storeCardError(TORMELI_Err_Success);
        EXPECT_EQ(c.fn(nullptr, &config), TORMELI_Err_InvalidParameter);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);
        EXPECT_EQ(wordsOf(config).w[0], 0xCDCDCDCDu) << "the record is untouched";

        tormeli::storeCardError(TORMELI_Err_Success);
        EXPECT_EQ(c.fn(pCard, nullptr), TORMELI_Err_InvalidParameter);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_InvalidParameter);
        EXPECT_TRUE(lockIsFree(pCard)) << "the card lock was left held";
    }
}

// Another thread holds the card lock until told to let go.
class LockHolder {
public:
    explicit LockHolder(HANDLE hMutex)
        : m_hHeld(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_hLetGo(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_thread([this, hMutex] {
              WaitForSingleObject(hMutex, INFINITE);
              SetEvent(m_hHeld);
              WaitForSingleObject(m_hLetGo, INFINITE);
              ReleaseMutex(hMutex);
          })
    {
        EXPECT_EQ(WaitForSingleObject(m_hHeld, 10000), WAIT_OBJECT_0) << "the holder took the lock";
    }
    ~LockHolder()
    {
        SetEvent(m_hLetGo);
        m_thread.join();
        CloseHandle(m_hHeld);
        CloseHandle(m_hLetGo);
    }

private:
    HANDLE m_hHeld;
    HANDLE m_hLetGo;
    std::thread m_thread;
};

TEST_F(ConfigTest, BusyCardLockGivesBufferBusyAndTouchesNothing)
{
    pCard->config.nStandard = 3;
    for (const ExportCase& c : kExports) {
        SCOPED_TRACE(c.name);
        TORMELI_Config config = garbage();
        tormeli::storeCardError(TORMELI_Err_Success);
        {
            LockHolder holder(pCard->mutexCard);
            DWORD dwStart = GetTickCount();
            EXPECT_EQ(c.fn(pCard, &config), TORMELI_Err_BufferBusy);
            DWORD dwElapsed = GetTickCount() - dwStart;
            EXPECT_GE(dwElapsed, 900u) << "waited about 1000 ms for the lock";
            EXPECT_LT(dwElapsed, 10000u) << "gave up after its wait";
        }
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_BufferBusy);
        EXPECT_EQ(TORMELI_SystemLastError(), kUntouched);
        Words words = wordsOf(config);
        for (int i = 0; i < 28; ++i)
            EXPECT_EQ(words.w[i], 0xCDCDCDCDu) << "word " << i << " written without the lock";
        // Once the holder let go, the same call goes through.
        EXPECT_EQ(c.fn(pCard, &config), TORMELI_Err_Success);
    }
    EXPECT_EQ(pCard->config.nStandard, 3u);
}

}  // namespace
