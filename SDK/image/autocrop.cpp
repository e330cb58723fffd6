// TORMELI_AutoCrop: takes a test frame with fixed windows, finds the picture inside its dark
// border and writes it as the input window of the caller's record for the detected field rate.
// It drives the exported operations from above and takes the card lock only to copy the card's
// configuration; each operation it calls takes the lock for itself.
#include <windows.h>

#include <cstdint>

#include "capture/grab.h"
#include "capture/prepare.h"
#include "capture/window_rules.h"
#include "driver/card.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "image/crop.h"
#include "image/global_block.h"
#include "tormeli.h"

namespace tormeli {

namespace {

constexpr DWORD kSettleMs = 500;  // lets the decoder settle on the test preparation

// Both fields woven, colour, 704 input pixels from the start of the line scaled to 640 (60 Hz)
// or 768 (50 Hz) picture pixels, all frame lines one to one.
constexpr TORMELI_Window kTestWindow60Hz{sizeof(TORMELI_Window), 0, 704, 640, 0, 480, 480, 1, 0};
constexpr TORMELI_Window kTestWindow50Hz{sizeof(TORMELI_Window), 0, 704, 768, 0, 576, 576, 1, 0};

// The caller's record with the default picture controls and the two test windows; the input,
// gamma and size words stay the caller's.
TORMELI_Config makeTestRecord(const TORMELI_Config& caller)
{
    TORMELI_Config test = caller;
    test.nBrightness = 128;
    test.nContrast = 68;
    test.nSaturation = 64;
    test.nHue = 0;
    test.wnd60Hz = kTestWindow60Hz;
    test.wnd50Hz = kTestWindow50Hz;
    return test;
}

// What the card held before the call, and puts it back: the previous configuration prepared
// again, and a grab that ran restarted with its callback and caller value.
class CardRestore {
public:
    explicit CardRestore(TORMELI_Card* pCard)
        : m_pCard(pCard), m_bGrabRan(pCard->bGrabRunning != 0),
          m_pfnCallback(pCard->pfnGrabCallback), m_pUser(pCard->pGrabUser)
    {
    }

    bool grabRan() const { return m_bGrabRan; }

    // Copies the card's configuration; false, with the lock's code stored, when the card lock
    // stays busy.
    bool save(int& code)
    {
        CardLock lock(m_pCard);
        if (!lock.held()) {
            code = storeCardError(lock.code());
            return false;
        }
        m_saved = m_pCard->config;
        return true;
    }

    // The results are not looked at: the caller's result stands whatever they give.
    void restore()
    {
        TORMELI_Config saved = m_saved;
        if (m_bGrabRan) {
            TORMELI_PrepareGrab(m_pCard, &saved);
            TORMELI_StartGrab(m_pCard, m_pfnCallback, m_pUser);
        } else {
            TORMELI_Prepare(m_pCard, &saved);
        }
    }

    // A failed step after the test preparation: the card is restored as on success, and the card
    // error is left as the failed step left it.
    int failWith(int code)
    {
        const int nStored = cardError();
        restore();
        storeCardError(nStored);
        return code;
    }

private:
    TORMELI_Card* m_pCard;
    const bool m_bGrabRan;
    const TORMELI_GrabCallback m_pfnCallback;
    void* const m_pUser;
    TORMELI_Config m_saved{};
};

// The test picture: this call's own block, freed directly when the object goes. Releasing it
// through TORMELI_ReleaseDIB would wait for the card lock and keep the block when the lock
// stays busy.
class TestPicture {
public:
    TestPicture() = default;
    ~TestPicture()
    {
        if (m_hBlock)
            GlobalFree(m_hBlock);
    }
    TestPicture(const TestPicture&) = delete;
    TestPicture& operator=(const TestPicture&) = delete;

    HGLOBAL* receiver() { return &m_hBlock; }
    HGLOBAL get() const { return m_hBlock; }

private:
    HGLOBAL m_hBlock = nullptr;
};

// The 24-bit rows of a locked DIB block of nBlockSize bytes, or null when the block does not hold
// a 24-bit picture without a colour table whose rows all lie inside it.
const uint8_t* pictureRows(const BYTE* pBlock, SIZE_T nBlockSize, int32_t& nWidth,
                           int32_t& nHeight)
{
    if (nBlockSize < sizeof(BITMAPINFOHEADER))
        return nullptr;
    const auto* pHeader = reinterpret_cast<const BITMAPINFOHEADER*>(pBlock);
    if (pHeader->biClrUsed != 0 || pHeader->biBitCount != 24 || pHeader->biWidth <= 0 ||
        pHeader->biHeight <= 0)
        return nullptr;
    nWidth = pHeader->biWidth;
    nHeight = pHeader->biHeight;
    const uint64_t nRowsEnd =
        sizeof(BITMAPINFOHEADER) + uint64_t(cropRowStep(nWidth)) * uint64_t(nHeight);
    if (nRowsEnd > nBlockSize)
        return nullptr;
    return pBlock + sizeof(BITMAPINFOHEADER);
}

// Searches the test picture for the box and converts it into window units. Returns 4 when the
// block cannot be locked, 255 when it holds no 24-bit picture without a colour table, 11 when the
// box cannot grow to 4:3. The block is unlocked again before the return.
int cropPicture(HGLOBAL hPicture, bool bFit43, LONG nThreshold, bool b60Hz, CropWindow& window)
{
    GlobalLockGuard picture(hPicture);
    if (!picture.get())
        return TORMELI_Err_NoMemory;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    const uint8_t* pRows = pictureRows(picture.get(), GlobalSize(hPicture), nWidth, nHeight);
    if (!pRows)
        return TORMELI_Err_Failed;
    CropBox box = findPictureBox(pRows, nWidth, nHeight, nThreshold);
    if (bFit43 && !growBoxTo43(box, nWidth, nHeight))
        return TORMELI_Err_CropFailed;
    window = boxToWindow(box, b60Hz);
    return TORMELI_Err_Success;
}

}  // namespace

}  // namespace tormeli

extern "C" int WINAPI TORMELI_AutoCrop(HTORMELI pCard, TORMELI_Config* pConfig, BOOL bFit43,
                                       LONG nThreshold)
{
    using namespace tormeli;
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    // Stopping the grab from its own callback would wait for itself.
    if (isGrabWorkerThread(pCard))
        return storeCardError(TORMELI_Err_Failed);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    if (!pConfig)
        return storeCardError(TORMELI_Err_InvalidParameter);

    // The callback and caller value are noted before the stop clears them.
    CardRestore card(pCard);
    if (card.grabRan())
        TORMELI_StopGrab(pCard);  // whatever it gives, the grab has ended

    TORMELI_Config test = makeTestRecord(*pConfig);
    int code = TORMELI_Err_Success;
    if (!card.save(code))
        return code;

    // The rows in caller memory keep the caller's window: the restore below may fail.
    code = prepareTestSnapshots(pCard, &test);
    if (code != TORMELI_Err_Success)
        return code;
    Sleep(kSettleMs);

    code = TORMELI_SnapFrame(pCard);
    if (code != TORMELI_Err_Success)
        return card.failWith(code);

    // The window by frequency of the field rate that the test preparation detected.
    const bool b60Hz = frequencyPicks60Hz(test.nFreq);
    CropWindow window{};
    {
        TestPicture picture;
        code = TORMELI_GetDIB(pCard, picture.receiver());
        if (code != TORMELI_Err_Success)
            return card.failWith(code);
        code = cropPicture(picture.get(), bFit43 != FALSE, nThreshold, b60Hz, window);
    }  // the picture is freed before the card is restored
    if (code != TORMELI_Err_Success)
        return card.failWith(code);  // not stored: the card error stays the picture's 0

    TORMELI_Window& target = b60Hz ? pConfig->wnd60Hz : pConfig->wnd50Hz;
    target.nStartX = window.nStartX;
    target.nInWidth = window.nInWidth;
    target.nStartY = window.nStartY;
    target.nInHeight = window.nInHeight;

    card.restore();  // its outcome never changes the result
    return TORMELI_Err_Success;
}
