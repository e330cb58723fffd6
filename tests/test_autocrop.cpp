// TORMELI_AutoCrop end to end through the simulated card: a grey rectangle on a black border in
// front of the camera, the window written into the caller's record, the card restored afterwards
// (also after a failure), a grab restarted, and the exits that return a code at once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "decoder.h"
#include "driver/card.h"
#include "driver/requests.h"
#include "frames.h"
#include "grab_engine.h"
#include "support/guarded_memory.h"
#include "support/sim_test.h"
#include "support/test_card.h"
#include "tormeli.h"

namespace {

constexpr sim::Pixel kGrey200 = {200, 128, 128};

std::vector<DWORD> cropWords(const TORMELI_Window& w)
{
    return {w.nStartX, w.nInWidth, w.nStartY, w.nInHeight};
}

// The record as words, for comparing whole records with a readable difference.
std::vector<DWORD> recordWords(const TORMELI_Config& config)
{
    std::vector<DWORD> words(sizeof(config) / 4);
    std::memcpy(words.data(), &config, sizeof(config));
    return words;
}

void WINAPI countFrames(int, void*, DWORD, void*) {}

// Allocated blocks of exactly nBytes in the process heap, where global memory lives: a test
// picture of a size nothing else has shows up here for as long as it is not freed.
int heapBlocksOfSize(SIZE_T nBytes)
{
    HANDLE hHeap = GetProcessHeap();
    int nBlocks = 0;
    PROCESS_HEAP_ENTRY entry{};
    HeapLock(hHeap);
    while (HeapWalk(hHeap, &entry))
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.cbData == nBytes)
            ++nBlocks;
    HeapUnlock(hHeap);
    return nBlocks;
}

class AutoCropTest : public SimTest {
protected:
    void SetUp() override
    {
        pCard = TORMELI_Init();
        ASSERT_NE(pCard, nullptr);
        ASSERT_EQ(TORMELI_Err_Success, TORMELI_DefaultConfig(pCard, &config));
        ASSERT_EQ(TORMELI_Err_Success, TORMELI_Prepare(pCard, &config));
        ASSERT_EQ(TORMELI_Err_Success, TORMELI_GetCurrentConfig(pCard, &before));
    }
    void TearDown() override
    {
        if (pCard)
            TORMELI_Done(pCard);
        SimTest::TearDown();
    }

    // Shows a grey rectangle given in picture rows and columns of the test picture, on a black
    // border. The scene is drawn through the decoder's window and scaler as the frame samples it,
    // so that exactly the picture pixels of the rectangle come out grey.
    void showRectangle(int top, int left, int bottom, int right)
    {
        frames.setScene(sim::Scene([=](int x, int line, int) {
            const sim::FrameSource::Shape s = frames.shape();
            if (s.w == 0 || s.inWidth == 0 || s.v == 0)
                return sim::Scene::kBlack;
            // The field line is sampled by output line j of its field when j x v / 1024 hits it;
            // the field of odd frame lines gives the odd picture rows.
            const int64_t rel = int64_t(line >> 1) - (int64_t(s.y) - 21);
            if (rel < 0)
                return sim::Scene::kBlack;
            const int64_t j = (rel * 1024 + s.v - 1) / s.v;
            if (j * s.v / 1024 != rel)
                return sim::Scene::kBlack;  // a line no picture row samples
            const int64_t row = 2 * j + (line & 1);
            // The picture columns i with i x inWidth / w = x - (X - 2).
            const int64_t dx = int64_t(x) - (int64_t(s.x) - 2);
            const int64_t first = (dx * s.w + s.inWidth - 1) / s.inWidth;
            const int64_t last = ((dx + 1) * s.w + s.inWidth - 1) / s.inWidth - 1;
            const bool inside = row >= top && row <= bottom && first <= right && last >= left &&
                                first <= last;
            return inside ? kGrey200 : sim::Scene::kBlack;
        }));
    }

    void use50Hz(BYTE standard = 0) { decoder.setSignalAll({true, standard, false}); }

    // The card's configuration is the one from before the call but for the detected standard.
    void expectCardRestored()
    {
        TORMELI_Config after{};
        ASSERT_EQ(TORMELI_Err_Success, TORMELI_GetCurrentConfig(pCard, &after));
        TORMELI_Config expected = before;
        expected.nStandard = after.nStandard;
        expected.nFreq = after.nFreq;
        EXPECT_EQ(recordWords(expected), recordWords(after))
            << "the card holds its previous configuration again";
        EXPECT_NE(0u, pCard->nFrameSize) << "the card is prepared";
    }

    sim::Card& simCard = machine.addCard();
    sim::FrameSource& frames = simCard.component<sim::FrameSource>();
    sim::Decoder& decoder = simCard.component<sim::Decoder>();
    HTORMELI pCard = nullptr;
    TORMELI_Config config{};
    TORMELI_Config before{};
};

struct CropCase {
    const char* name;
    bool b60Hz;
    int top, left, bottom, right;
    BOOL bFit43;
    LONG nThreshold;
    std::vector<DWORD> expected;
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class AutoCropExamples : public AutoCropTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(AutoCropExamples, WriteTheWindowForTheFieldRate)
{
    const CropCase& c = GetParam();
    if (!c.b60Hz)
        use50Hz();
    showRectangle(c.top, c.left, c.bottom, c.right);

    TORMELI_Config record = config;
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_AutoCrop(pCard, &record, c.bFit43, c.nThreshold));

    TORMELI_Config expected = config;
    TORMELI_Window& window = c.b60Hz ? expected.wnd60Hz : expected.wnd50Hz;
    window.nStartX = c.expected[0];
    window.nInWidth = c.expected[1];
    window.nStartY = c.expected[2];
    window.nInHeight = c.expected[3];
    EXPECT_EQ(c.expected, cropWords(c.b60Hz ? record.wnd60Hz : record.wnd50Hz));
    EXPECT_EQ(recordWords(expected), recordWords(record)) << "only the four words change";
    expectCardRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, AutoCropExamples,
    ::testing::Values(
        CropCase{"wide_60", true, 100, 40, 379, 599, FALSE, 40, {44, 614, 100, 279}},
        CropCase{"wide_60_fit", true, 100, 40, 379, 599, TRUE, 40, {44, 614, 30, 420}},
        CropCase{"tall_60_fit", true, 10, 20, 469, 619, TRUE, 40, {14, 673, 10, 459}},
        CropCase{"odd_starts_60", true, 11, 21, 469, 619, FALSE, 40, {24, 656, 12, 457}},
        CropCase{"odd_starts_50", false, 13, 21, 560, 750, FALSE, 40, {18, 670, 12, 549}},
        CropCase{"odd_starts_50_fit", false, 13, 21, 560, 750, TRUE, 40, {18, 670, 12, 549}},
        // 24 x 0.9166666666666666 is 22 and 744 x 0.9166666666666666 is 682 in double precision;
        // with 64-bit precision they would be 21.99... and 681.99...
        CropCase{"columns_twelve_apart_50", false, 13, 24, 560, 744, FALSE, 40, {22, 661, 12, 549}},
        CropCase{"no_picture_pixel_60_fit", true, 100, 40, 379, 599, TRUE, 255, {0, 702, 0, 480}},
        CropCase{"every_pixel_50", false, 13, 21, 560, 750, FALSE, -1, {0, 704, 0, 576}}),
    [](const ::testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

TEST_F(AutoCropTest, StandardOneAt50HzTakesThe60HzPictureAndThe50HzFactor)
{
    // Window by standard gives the 640 x 480 test window; window by frequency the 50 Hz window.
    use50Hz(1);
    showRectangle(100, 40, 379, 599);
    TORMELI_Config record = config;
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_AutoCrop(pCard, &record, FALSE, 40));
    // x0 = 40 x 0.91666 = 36, x1 = 599 x 0.91666 = 549: 36, 514, 100, 280.
    EXPECT_EQ((std::vector<DWORD>{36, 514, 100, 280}), cropWords(record.wnd50Hz));
    EXPECT_EQ(cropWords(config.wnd60Hz), cropWords(record.wnd60Hz));
}

TEST_F(AutoCropTest, TakesTheTestFrameWithTheTestRecord)
{
    config.nBrightness = 90;
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_Prepare(pCard, &config));
    showRectangle(100, 40, 379, 599);
    simCard.clearLog();
    TORMELI_Config record = config;
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_AutoCrop(pCard, &record, FALSE, 40));

    // The test preparation, one snapshot, then the previous configuration prepared again.
    const auto prepares = simCard.log(sim::PREPARE_CAMERA);
    ASSERT_EQ(2u, prepares.size());
    EXPECT_EQ((std::vector<DWORD>{640, 240}), inputWords(prepares[0])) << "the test window";
    EXPECT_EQ((std::vector<DWORD>{720, 240}), inputWords(prepares[1])) << "the card's window";
    EXPECT_EQ(1, simCard.count(sim::SNAP_FRAME));
    // The brightness register got the test record's 128 for the test frame, then the card's 90.
    const auto writes = simCard.log(sim::WRITE_I2C);
    std::vector<DWORD> brightness;
    for (const auto& w : writes)
        if ((w.inWord(0) & 0xFF) == 10)
            brightness.push_back(w.inWord(1) & 0xFF);
    EXPECT_EQ((std::vector<DWORD>{128, 90}), brightness);
}

TEST_F(AutoCropTest, FirstChecksStoreTheirCodes)
{
    EXPECT_EQ(TORMELI_Err_InvalidParameter, TORMELI_AutoCrop(nullptr, &config, TRUE, 40));
    EXPECT_EQ(TORMELI_Err_InvalidParameter, TORMELI_CardLastError());

    simCard.clearLog();
    EXPECT_EQ(TORMELI_Err_InvalidParameter, TORMELI_AutoCrop(pCard, nullptr, TRUE, 40));
    EXPECT_EQ(TORMELI_Err_InvalidParameter, TORMELI_CardLastError());
    EXPECT_TRUE(simCard.codes().empty()) << "no request for a null record";

    sim::Card& other = machine.addCard();
    TORMELI_Card* pClosed = makeTestCard(other);
    tormeli::closeDevice(pClosed->hDevice);
    pClosed->hDevice = INVALID_HANDLE_VALUE;
    EXPECT_EQ(TORMELI_Err_NotOpen, TORMELI_AutoCrop(pClosed, &config, TRUE, 40));
    EXPECT_EQ(TORMELI_Err_NotOpen, TORMELI_CardLastError());
    destroyTestCard(pClosed);
}

TEST_F(AutoCropTest, RefusedTestRecordReturnsThePreparationsCode)
{
    TORMELI_Config record = config;
    record.nSize = 111;
    const TORMELI_Config given = record;
    EXPECT_EQ(TORMELI_Err_InvalidParameter, TORMELI_AutoCrop(pCard, &record, TRUE, 40));
    EXPECT_EQ(TORMELI_Err_InvalidParameter, TORMELI_CardLastError());
    EXPECT_EQ(recordWords(given), recordWords(record));
    EXPECT_EQ(0, simCard.count(sim::SNAP_FRAME));
}

TEST_F(AutoCropTest, FailedSnapshotRestoresTheCard)
{
    showRectangle(100, 40, 379, 599);
    frames.failSnaps(21);
    TORMELI_Config record = config;
    EXPECT_EQ(TORMELI_Err_Failed, TORMELI_AutoCrop(pCard, &record, TRUE, 40));
    EXPECT_EQ(TORMELI_Err_Failed, TORMELI_CardLastError()) << "the snapshot's code stays stored";
    EXPECT_EQ(recordWords(config), recordWords(record)) << "the caller's record is unchanged";
    expectCardRestored();
}

// Stands in for another thread preparing the card between the snapshot and the picture: the
// card's 60 Hz window changes while the snapshot runs.
class ChangedWindowTest : public AutoCropTest {
protected:
    std::function<void()> windowChange(DWORD nOutWidth, DWORD nOutHeight, DWORD b8Bit)
    {
        return [this, nOutWidth, nOutHeight, b8Bit] {
            pCard->config.wnd60Hz.nOutWidth = nOutWidth;
            pCard->config.wnd60Hz.nOutHeight = nOutHeight;
            pCard->config.wnd60Hz.b8Bit = b8Bit;
        };
    }
    void changeWindowDuringSnapshot(DWORD nOutWidth, DWORD nOutHeight, DWORD b8Bit)
    {
        frames.onSnap([change = windowChange(nOutWidth, nOutHeight, b8Bit)](const sim::Request&) {
            change();
        });
    }

    // A failure once the picture exists: its code is returned, the picture's 0 stays the card
    // error, the caller's record is unchanged and the card is restored.
    void expectUnstoredFailure(int nCode)
    {
        TORMELI_Config record = config;
        EXPECT_EQ(nCode, TORMELI_AutoCrop(pCard, &record, TRUE, 40));
        EXPECT_EQ(TORMELI_Err_Success, TORMELI_CardLastError()) << "not stored as the card error";
        EXPECT_EQ(recordWords(config), recordWords(record));
        frames.onSnap(nullptr);
        expectCardRestored();
    }
};

TEST_F(ChangedWindowTest, GreyPictureReturns255WithoutStoringIt)
{
    showRectangle(100, 40, 379, 599);
    changeWindowDuringSnapshot(640, 480, 1);
    expectUnstoredFailure(TORMELI_Err_Failed);
}

TEST_F(ChangedWindowTest, BoxThatCannotGrowReturns11WithoutStoringIt)
{
    // An 8 x 4 picture, bright all over: wider than 4:3 with its top at 0, so only the bottom
    // may grow, and it reaches the picture's height first.
    frames.setScene(sim::Scene::flat(kGrey200));
    changeWindowDuringSnapshot(8, 4, 0);
    expectUnstoredFailure(TORMELI_Err_CropFailed);
}

TEST_F(ChangedWindowTest, PictureOneLineHighKeepsItsBox)
{
    frames.setScene(sim::Scene::flat(kGrey200));
    changeWindowDuringSnapshot(640, 1, 0);
    TORMELI_Config record = config;
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_AutoCrop(pCard, &record, TRUE, 40));
    // The box 0, 0, 0, 639 as found: x1 = 639 x 1.1 = 702, no lines.
    EXPECT_EQ((std::vector<DWORD>{0, 702, 0, 0}), cropWords(record.wnd60Hz));
}

// Another thread takes the card lock the moment the snapshot gives it back and holds it until
// the object goes, so that everything after the snapshot finds it busy. `duringSnapshot` runs
// inside the snapshot as well.
class CardLockTakenAfterSnapshot {
public:
    CardLockTakenAfterSnapshot(HTORMELI pCard, sim::FrameSource& frames,
                               std::function<void()> duringSnapshot)
        : m_frames(frames), m_hMutex(pCard->mutexCard),
          m_hWaiting(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          m_hTaken(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_hRelease(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        frames.onSnap([this, duringSnapshot](const sim::Request&) {
            duringSnapshot();
            if (m_thread.joinable())
                return;
            m_thread = std::thread([this] {
                // Signals and starts waiting in one step, so this thread already waits for the
                // lock when the snapshot goes on, and takes it as soon as the snapshot ends.
                SignalObjectAndWait(m_hWaiting, m_hMutex, INFINITE, FALSE);
                SetEvent(m_hTaken);
                WaitForSingleObject(m_hRelease, INFINITE);
                ReleaseMutex(m_hMutex);
            });
            WaitForSingleObject(m_hWaiting, INFINITE);
        });
    }
    ~CardLockTakenAfterSnapshot()
    {
        m_frames.onSnap(nullptr);
        SetEvent(m_hRelease);
        if (m_thread.joinable())
            m_thread.join();
        for (HANDLE h : {m_hWaiting, m_hTaken, m_hRelease})
            CloseHandle(h);
    }
    bool taken() const { return WaitForSingleObject(m_hTaken, 0) == WAIT_OBJECT_0; }

private:
    sim::FrameSource& m_frames;
    HANDLE m_hMutex;
    HANDLE m_hWaiting;
    HANDLE m_hTaken;
    HANDLE m_hRelease;
    std::thread m_thread;
};

struct BusyLockCase {
    const char* name;
    DWORD nOutWidth, nOutHeight, b8Bit;  // the card's 60 Hz window during the snapshot
    SIZE_T nPictureBytes;
    int nCode;
};

void PrintTo(const BusyLockCase& c, std::ostream* os) { *os << c.name; }

class AutoCropBusyLock : public ChangedWindowTest,
                         public ::testing::WithParamInterface<BusyLockCase> {};

// The test picture is freed on every way out, also when the card lock stays busy after the
// snapshot, and the result tells what became of the caller's record.
TEST_P(AutoCropBusyLock, FreesTheTestPicture)
{
    const BusyLockCase& c = GetParam();
    frames.setScene(sim::Scene::flat(kGrey200));
    ASSERT_EQ(0, heapBlocksOfSize(c.nPictureBytes)) << "a block of the picture's size exists";
    TORMELI_Config record = config;
    {
        CardLockTakenAfterSnapshot holder(pCard, frames,
                                          windowChange(c.nOutWidth, c.nOutHeight, c.b8Bit));
        EXPECT_EQ(c.nCode, TORMELI_AutoCrop(pCard, &record, TRUE, 40));
        EXPECT_TRUE(holder.taken()) << "the other thread never held the card lock";
        EXPECT_EQ(0, heapBlocksOfSize(c.nPictureBytes)) << "the test picture is still allocated";
    }
    if (c.nCode == TORMELI_Err_Success)
        EXPECT_EQ((std::vector<DWORD>{0, 702, 0, 480}), cropWords(record.wnd60Hz));
    else
        EXPECT_EQ(recordWords(config), recordWords(record)) << "the caller's record is unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    Exits, AutoCropBusyLock,
    ::testing::Values(
        BusyLockCase{"record_written", 640, 480, 0, 40 + 1920 * 480, TORMELI_Err_Success},
        BusyLockCase{"grey_picture", 640, 480, 1, 40 + 1024 + 640 * 480, TORMELI_Err_Failed},
        // Bright all over and wider than 4:3 with its top at 0: the bottom alone may grow.
        BusyLockCase{"no_43_box", 720, 400, 0, 40 + 2160 * 400, TORMELI_Err_CropFailed}),
    [](const ::testing::TestParamInfo<BusyLockCase>& info) { return std::string(info.param.name); });

// AutoCrop's test frame has a window of its own; the rows in caller memory keep the window the
// caller prepared and sized its memory for, also when putting the card back fails afterwards.
TEST_F(AutoCropTest, RowsKeepTheCallersWindowWhenTheRestoreFails)
{
    TORMELI_Config preview = config;
    preview.wnd60Hz.nOutWidth = 320;
    preview.wnd60Hz.nOutHeight = 240;
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_Prepare(pCard, &preview));
    showRectangle(100, 40, 379, 599);
    // The next preparation is the test frame's; the one after it, which puts the card back, fails.
    simCard.scriptAt(sim::PREPARE_CAMERA, simCard.count(sim::PREPARE_CAMERA) + 1,
                     sim::Outcome::driverFails(7));
    TORMELI_Config record = preview;
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_AutoCrop(pCard, &record, FALSE, 40));
    ASSERT_EQ(simCard.count(sim::PREPARE_CAMERA), 4) << "the card was not put back";

    GuardedBytes rows(size_t(4) * 320 * 240);  // faults at once past the preview's rows
    EXPECT_EQ(TORMELI_Err_Success, lv_TORMELI_GetDIBits(pCard, rows.data()));
}

TEST_F(AutoCropTest, RunningGrabRunsAgainAfterwards)
{
    void* const pUser = reinterpret_cast<void*>(0x5EED);
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_PrepareGrab(pCard, &config));
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_StartGrab(pCard, countFrames, pUser));
    showRectangle(100, 40, 379, 599);
    simCard.clearLog();

    TORMELI_Config record = config;
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_AutoCrop(pCard, &record, FALSE, 40));
    EXPECT_EQ((std::vector<DWORD>{44, 614, 100, 279}), cropWords(record.wnd60Hz));

    EXPECT_EQ(1, pCard->bGrabRunning.load());
    EXPECT_EQ(&countFrames, pCard->pfnGrabCallback.load());
    EXPECT_EQ(pUser, pCard->pGrabUser.load());
    // Stopped first, the test frame taken, then prepared for grabbing and started again.
    std::vector<DWORD> order;
    for (DWORD code : simCard.codes())
        if (code == sim::STOP_GRAB || code == sim::PREPARE_CAMERA || code == sim::SNAP_FRAME ||
            code == sim::PREPARE_GRAB || code == sim::START_GRAB)
            order.push_back(code);
    EXPECT_EQ((std::vector<DWORD>{sim::STOP_GRAB, sim::PREPARE_CAMERA, sim::SNAP_FRAME,
                                  sim::PREPARE_GRAB, sim::START_GRAB}),
              order);
    EXPECT_EQ(TORMELI_Err_Success, TORMELI_StopGrab(pCard));
}

TEST_F(AutoCropTest, GrabRunsAgainAfterAFailedSnapshot)
{
    void* const pUser = reinterpret_cast<void*>(0x5EED);
    // No frame comes until the checks are done: every frame of the restarted grab stores 0 as
    // the card error.
    sim::GrabEngine& engine = simCard.component<sim::GrabEngine>();
    engine.setPace(sim::GrabEngine::Pace::OnRequest);
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_PrepareGrab(pCard, &config));
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_StartGrab(pCard, countFrames, pUser));
    frames.failSnaps(21);
    TORMELI_Config record = config;
    EXPECT_EQ(TORMELI_Err_Failed, TORMELI_AutoCrop(pCard, &record, TRUE, 40));
    EXPECT_EQ(TORMELI_Err_Failed, TORMELI_CardLastError());
    EXPECT_EQ(1, pCard->bGrabRunning.load());
    EXPECT_EQ(&countFrames, pCard->pfnGrabCallback.load());
    EXPECT_EQ(pUser, pCard->pGrabUser.load());
    engine.allowFrames(1);  // the worker's wait for buffer 1 ends at once, not after 1000 ms
    EXPECT_EQ(TORMELI_Err_Success, TORMELI_StopGrab(pCard));
}

TEST_F(AutoCropTest, RefusedTestRecordLeavesARunningGrabStopped)
{
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_PrepareGrab(pCard, &config));
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_StartGrab(pCard, countFrames, nullptr));
    TORMELI_Config record = config;
    record.nSize = 111;
    EXPECT_EQ(TORMELI_Err_InvalidParameter, TORMELI_AutoCrop(pCard, &record, TRUE, 40));
    EXPECT_EQ(0, pCard->bGrabRunning.load());
}

// What the grab callback saw when it called TORMELI_AutoCrop on its own card.
struct CallbackCall {
    HTORMELI pCard;
    TORMELI_Config config;
    HANDLE hDone;
    int nResult;
    bool bCalled;
};

void WINAPI cropFromCallback(int nError, void*, DWORD, void* pUser)
{
    auto* pCall = static_cast<CallbackCall*>(pUser);
    if (nError != TORMELI_Err_Success || pCall->bCalled)
        return;
    pCall->bCalled = true;
    pCall->nResult = TORMELI_AutoCrop(pCall->pCard, &pCall->config, TRUE, 40);
    SetEvent(pCall->hDone);
}

TEST_F(AutoCropTest, GrabCallbackOfTheSameCardIsRefused)
{
    CallbackCall call{pCard, config, CreateEventA(nullptr, TRUE, FALSE, nullptr), -1, false};
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_PrepareGrab(pCard, &config));
    ASSERT_EQ(TORMELI_Err_Success, TORMELI_StartGrab(pCard, cropFromCallback, &call));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(call.hDone, 30000)) << "no frame came";
    EXPECT_EQ(TORMELI_Err_Failed, call.nResult) << "instead of waiting for itself";
    EXPECT_EQ(recordWords(config), recordWords(call.config));
    EXPECT_EQ(TORMELI_Err_Success, TORMELI_StopGrab(pCard));
    CloseHandle(call.hDone);
}

}  // namespace
