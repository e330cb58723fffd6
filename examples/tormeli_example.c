/*
 * tormeli_example: the library's main road, as an application walks it.
 *
 * Lists the cards, opens the first, prepares the default configuration, finds the picture inside
 * its dark border with automatic cropping and prepares again with that window, snaps a frame and
 * saves it as a BMP file, grabs for a few seconds while a callback counts the frames, and closes
 * the card. Every error is reported by name.
 *
 *   tormeli_example [picture.bmp]     (default: tormeli_example.bmp in the current folder)
 *
 * Built against tormeli.dll (README.txt) it needs a card, and with none it says so and stops.
 * The library's own build defines TORMELI_EXAMPLE_SIMULATED_CARD and links the static library
 * and the simulated card: when no card is present that build says so and runs against the
 * simulated card (simulated_card.h).
 */
#include <stdio.h>
#include <windows.h>

#include "tormeli.h"

#ifdef TORMELI_EXAMPLE_SIMULATED_CARD
#include "simulated_card.h"
#else
/* No simulated card: the device seam it sits behind is not exported by tormeli.dll. */
static int installSimulatedCard(void)
{
    return 0;
}
#endif

enum { kGrabSeconds = 3, kCropThreshold = 40 };

static const char *errorName(int nCode)
{
    switch (nCode) {
    case TORMELI_Err_Success: return "TORMELI_Err_Success";
    case TORMELI_Err_NoDevice: return "TORMELI_Err_NoDevice";
    case TORMELI_Err_CardRefused: return "TORMELI_Err_CardRefused";
    case TORMELI_Err_NotOpen: return "TORMELI_Err_NotOpen";
    case TORMELI_Err_NoMemory: return "TORMELI_Err_NoMemory";
    case TORMELI_Err_InvalidParameter: return "TORMELI_Err_InvalidParameter";
    case TORMELI_Err_NotPrepared: return "TORMELI_Err_NotPrepared";
    case TORMELI_Err_NoFrame: return "TORMELI_Err_NoFrame";
    case TORMELI_Err_BufferBusy: return "TORMELI_Err_BufferBusy";
    case TORMELI_Err_DeviceTimeout: return "TORMELI_Err_DeviceTimeout";
    case TORMELI_Err_NoVideo: return "TORMELI_Err_NoVideo";
    case TORMELI_Err_CropFailed: return "TORMELI_Err_CropFailed";
    case TORMELI_Err_OutOfRange: return "TORMELI_Err_OutOfRange";
    case TORMELI_Err_Failed: return "TORMELI_Err_Failed";
    default: return "an unknown code";
    }
}

/* Reports a failed call with its code and the Windows error the library saw last; true when the
 * call succeeded. */
static int succeeded(const char *pszCall, int nCode)
{
    if (nCode == TORMELI_Err_Success)
        return 1;
    printf("%s failed: %s (%d), last Windows error %lu\n", pszCall, errorName(nCode), nCode,
           (unsigned long)TORMELI_SystemLastError());
    return 0;
}

static void printWindow(const char *pszWhat, const TORMELI_Window *pWindow)
{
    printf("%s: start %lu,%lu, input %lu x %lu lines, output %lu x %lu%s\n", pszWhat,
           (unsigned long)pWindow->nStartX, (unsigned long)pWindow->nStartY,
           (unsigned long)pWindow->nInWidth, (unsigned long)pWindow->nInHeight,
           (unsigned long)pWindow->nOutWidth, (unsigned long)pWindow->nOutHeight,
           pWindow->bFrame ? ", both fields" : "");
}

/* The window the card uses for the detected standard and field rate. */
static const TORMELI_Window *appliedWindow(const TORMELI_Config *pConfig)
{
    if (pConfig->nStandard == 1 || (pConfig->nStandard == 0 && pConfig->nFreq == 1))
        return &pConfig->wnd60Hz;
    return &pConfig->wnd50Hz;
}

/* --- the grab callback: runs on the library's grab worker thread --- */
typedef struct GrabCounts {
    volatile LONG nFrames;
    volatile LONG nErrors;
    volatile LONG nLastError;
} GrabCounts;

static void WINAPI onFrame(int nError, void *pFrame, DWORD nFrameSize, void *pUser)
{
    GrabCounts *pCounts = (GrabCounts *)pUser;
    (void)pFrame;
    (void)nFrameSize;
    if (nError == TORMELI_Err_Success) {
        InterlockedIncrement(&pCounts->nFrames);
    } else {
        InterlockedIncrement(&pCounts->nErrors);
        InterlockedExchange(&pCounts->nLastError, nError);
    }
}

/* Lists the cards and opens the first; null when there is none or it does not open. */
static HTORMELI openFirstCard(void)
{
    HTORMELIENUM hList = TORMELI_EnumInit();
    TORMELI_DeviceRecord record;
    HTORMELI hCard = NULL;
    int nIndex = 0;

    if (!hList && TORMELI_CardLastError() == TORMELI_Err_NoDevice && installSimulatedCard()) {
        printf("No card found: running against the simulated card.\n");
        hList = TORMELI_EnumInit();
    }
    if (!hList) {
        succeeded("TORMELI_EnumInit", TORMELI_CardLastError());
        return NULL;
    }
    for (;;) {
        record.nSize = sizeof(record);
        if (TORMELI_EnumNext(hList, &record) != TORMELI_Err_Success)
            break;
        printf("Card %d: card information 0x%08lx\n", nIndex, (unsigned long)record.nCardInfo);
        if (!hCard) {
            /* The detail block is read only while the card is opened. */
            hCard = TORMELI_InitByHandle(record.pInterfaceDetail);
            if (!hCard)
                succeeded("TORMELI_InitByHandle", TORMELI_CardLastError());
        }
        ++nIndex;
    }
    TORMELI_EnumClose(hList);
    return hCard;
}

static int snapAndSave(HTORMELI hCard, const char *pszFile)
{
    HGLOBAL hDIB = NULL;
    int nOk = succeeded("TORMELI_SnapFrame", TORMELI_SnapFrame(hCard)) &&
              succeeded("TORMELI_GetDIB", TORMELI_GetDIB(hCard, &hDIB)) &&
              succeeded("TORMELI_SaveDIBToFile", TORMELI_SaveDIBToFile(hDIB, pszFile));
    if (hDIB)
        succeeded("TORMELI_ReleaseDIB", TORMELI_ReleaseDIB(hCard, &hDIB));
    if (nOk)
        printf("Saved the frame as %s\n", pszFile);
    return nOk;
}

static int grabForAWhile(HTORMELI hCard, TORMELI_Config *pConfig)
{
    GrabCounts counts = {0, 0, 0};
    DWORD dwStart, dwElapsed;
    if (!succeeded("TORMELI_PrepareGrab", TORMELI_PrepareGrab(hCard, pConfig)) ||
        !succeeded("TORMELI_StartGrab", TORMELI_StartGrab(hCard, onFrame, &counts)))
        return 0;
    dwStart = GetTickCount();
    Sleep(kGrabSeconds * 1000);
    /* Once TORMELI_StopGrab has returned no callback runs any more. */
    succeeded("TORMELI_StopGrab", TORMELI_StopGrab(hCard));
    dwElapsed = GetTickCount() - dwStart;
    printf("Grabbed %ld frames in %.1f s: %.1f frames per second\n", counts.nFrames,
           dwElapsed / 1000.0, dwElapsed ? counts.nFrames * 1000.0 / dwElapsed : 0.0);
    if (counts.nErrors)
        printf("The grab reported %ld errors, the last %s (%ld)\n", counts.nErrors,
               errorName((int)counts.nLastError), counts.nLastError);
    return counts.nErrors == 0;
}

int main(int argc, char **argv)
{
    const char *pszFile = argc > 1 ? argv[1] : "tormeli_example.bmp";
    TORMELI_Config config;
    HTORMELI hCard;
    int nOk;

    hCard = openFirstCard();
    if (!hCard)
        return 1;

    nOk = succeeded("TORMELI_DefaultConfig", TORMELI_DefaultConfig(hCard, &config)) &&
          succeeded("TORMELI_Prepare", TORMELI_Prepare(hCard, &config));
    if (nOk) {
        printf("Video standard %lu, %s fields\n", (unsigned long)config.nStandard,
               config.nFreq == 1 ? "60 Hz" : "50 Hz");
        /* Finds the picture inside the dark border and writes it as the input window of the
         * window for the detected field rate, grown to 4:3. */
        nOk = succeeded("TORMELI_AutoCrop",
                        TORMELI_AutoCrop(hCard, &config, TRUE, kCropThreshold)) &&
              succeeded("TORMELI_Prepare", TORMELI_Prepare(hCard, &config));
    }
    if (nOk) {
        printWindow("Cropped window", appliedWindow(&config));
        nOk = snapAndSave(hCard, pszFile);
    }
    if (nOk)
        nOk = grabForAWhile(hCard, &config);

    TORMELI_Done(hCard);
    printf(nOk ? "Done.\n" : "Stopped after an error.\n");
    return nOk ? 0 : 1;
}
