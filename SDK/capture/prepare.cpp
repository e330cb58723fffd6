// TORMELI_Prepare and TORMELI_PrepareGrab: apply a configuration record, program the decoder's
// scaler for the window that the detected standard picks, and ask the driver for the frame size.
#include <cstdint>

#include "capture/buffer_hold.h"
#include "capture/field_lines.h"
#include "capture/frame_store.h"
#include "capture/grab.h"
#include "capture/prepare.h"
#include "capture/scaler.h"
#include "capture/window_rules.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "driver/requests.h"

namespace {

using namespace tormeli;

enum class Acquisition { Snapshots, Grab };

// Whether the preparation sets the window of the rows in caller memory. The caller sized that
// memory for its own preparations; a test acquisition of the library's own leaves it alone.
enum class RowsWindow { Set, Keep };

// Lines per frame the driver is told for snapshots: the window's output lines over two, and over
// two again in 8-bit mode.
DWORD cameraLineCount(const TORMELI_Window& window)
{
    DWORD nCount = window.nOutHeight / 2;
    return window.b8Bit ? nCount / 2 : nCount;
}

// The same for a grab, where the decoder's limit on vertical enlargement applies: a limited field
// has l lines, and a frame two such fields.
DWORD grabLineCount(const TORMELI_Window& window)
{
    const FieldLines lines = fieldLines(window.nInHeight, window.nOutHeight, window.bFrame != 0);
    const DWORD nLines = window.bFrame ? 2 * lines.h : lines.h;
    return window.b8Bit ? nLines / 4 : nLines / 2;
}

bool wellFormed(const TORMELI_Config* pConfig)
{
    return pConfig && pConfig->nSize == sizeof(TORMELI_Config) &&
           pConfig->wnd60Hz.nSize == sizeof(TORMELI_Window) &&
           pConfig->wnd50Hz.nSize == sizeof(TORMELI_Window);
}

// Asks the driver to prepare the transfer for the applied window. Returns 0 or 255; on success
// *pnFrameSize is the size of one frame buffer.
int sendPrepareRequest(TORMELI_Card* pCard, const TORMELI_Window& window, Acquisition kind,
                       DWORD* pnFrameSize)
{
    Reply<2> reply;
    int nCode;
    if (kind == Acquisition::Snapshots) {
        const DWORD input[2] = {window.nOutWidth, cameraLineCount(window)};
        nCode = sendOrdinary(pCard->hDevice, TORMELI_PREPARE_CAMERA, input, sizeof input, reply);
    } else {
        // The driver shares the buffers with the grab worker through these handles.
        const DWORD input[5] = {
            window.nOutWidth,
            grabLineCount(window),
            DWORD(uintptr_t(pCard->mutexPixelsBuf1)),
            DWORD(uintptr_t(pCard->mutexPixelsBuf2)),
            DWORD(uintptr_t(pCard->eventErrorState)),
        };
        nCode = sendOrdinary(pCard->hDevice, TORMELI_PREPARE_GRAB, input, sizeof input, reply);
    }
    if (nCode == TORMELI_Err_Success)
        *pnFrameSize = reply[1];
    return nCode;
}

// The preparation both calls share, from the record test to the release of the buffers. The
// caller holds the card lock and has found the device open. Returns the code to end with.
int prepareCard(TORMELI_Card* pCard, TORMELI_Config* pConfig, Acquisition kind,
                RowsWindow rows = RowsWindow::Set)
{
    if (!wellFormed(pConfig))
        return TORMELI_Err_InvalidParameter;

    // The reset's outcome is not looked at, nor are the controls' and the detection's.
    Reply<1> resetReply;
    sendRequest(pCard->hDevice, TORMELI_RESET_CAPTURE, nullptr, 0, resetReply.data(),
                resetReply.size());
    TORMELI_setInputChannel(pCard, pConfig->nInputType, pConfig->nInputChannel);
    TORMELI_setBrightness(pCard, pConfig->nBrightness);
    TORMELI_setContrast(pCard, pConfig->nContrast);
    TORMELI_setSaturation(pCard, pConfig->nSaturation);
    TORMELI_setHue(pCard, pConfig->nHue);
    TORMELI_setGamma(pCard, pConfig->fGamma);
    TORMELI_getVideoStandard(pCard, &pCard->config.nStandard, &pCard->config.nFreq);
    pConfig->nStandard = pCard->config.nStandard;
    pConfig->nFreq = pCard->config.nFreq;

    const bool b60Hz = standardPicks60Hz(pConfig->nStandard, pConfig->nFreq);
    TORMELI_Window& applied = b60Hz ? pConfig->wnd60Hz : pConfig->wnd50Hz;
    pCard->config.wnd60Hz = pConfig->wnd60Hz;
    pCard->config.wnd50Hz = pConfig->wnd50Hz;

    // Neither buffer may be written or freed under a snapshot or a reader.
    BothBuffersHold buffers(pCard);
    if (int nCode = buffers.code())
        return nCode;

    // In 8-bit mode this raises the applied window's width to a multiple of 4.
    noexp_TORMELI_programScaler(pCard, &applied);
    DWORD nFrameSize = 0;
    if (int nCode = sendPrepareRequest(pCard, applied, kind, &nFrameSize))
        return nCode;

    // A new frame size, or an incomplete store, means new buffers at the next acquisition; the
    // same size keeps both buffers and what they hold.
    if (pCard->nFrameSize != nFrameSize || !pCard->pPixelsAlloc.load() ||
        !pCard->pPixelsBuf2Base.load()) {
        releaseFrameStore(pCard);
        pCard->nFrameSize = nFrameSize;
    }
    (b60Hz ? pCard->config.wnd60Hz : pCard->config.wnd50Hz) = applied;
    if (rows == RowsWindow::Set)
        pCard->wndRows = windowByFrequency(pCard->config);
    return TORMELI_Err_Success;
}

int prepareSnapshots(TORMELI_Card* pCard, TORMELI_Config* pConfig, RowsWindow rows)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    // The driver and the grab worker use the frame store while a grab runs.
    if (pCard->bGrabRunning.load())
        return storeCardError(TORMELI_Err_BufferBusy);
    return storeCardError(prepareCard(pCard, pConfig, Acquisition::Snapshots, rows));
}

}  // namespace

namespace tormeli {

int prepareTestSnapshots(TORMELI_Card* pCard, TORMELI_Config* pConfig)
{
    return prepareSnapshots(pCard, pConfig, RowsWindow::Keep);
}

}  // namespace tormeli

extern "C" int WINAPI TORMELI_Prepare(HTORMELI pCard, TORMELI_Config* pConfig)
{
    return prepareSnapshots(pCard, pConfig, RowsWindow::Set);
}

extern "C" int WINAPI TORMELI_PrepareGrab(HTORMELI pCard, TORMELI_Config* pConfig)
{
    using namespace tormeli;
    // Stopping the grab from its own callback would wait for itself.
    if (isGrabWorkerThread(pCard))
        return storeCardError(TORMELI_Err_Failed);
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);

    // A running grab is stopped for the preparation and started again, with the same callback
    // and caller value, only once the preparation has succeeded.
    const bool bWasGrabbing = pCard->bGrabRunning.load() != 0;
    TORMELI_GrabCallback pfnCallback = pCard->pfnGrabCallback.load();
    void* pUser = pCard->pGrabUser.load();
    if (bWasGrabbing) {
        if (int nCode = TORMELI_StopGrab(pCard))
            return storeCardError(nCode);
    }

    if (int nCode = prepareCard(pCard, pConfig, Acquisition::Grab))
        return storeCardError(nCode);
    if (bWasGrabbing) {
        if (int nCode = TORMELI_StartGrab(pCard, pfnCallback, pUser))
            return storeCardError(nCode);
    }
    return storeCardError(TORMELI_Err_Success);
}
