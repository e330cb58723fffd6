/*
 * tormeli.h - user-mode library of the Tormeli CardBus analog video frame grabber.
 *
 * The library finds the cards present, opens one, programs its video decoder, snaps or grabs
 * frames by DMA and turns them into DIBs, BMP files and rows in caller memory. Every function
 * is a plain __stdcall function exported by tormeli.dll.
 *
 * Results. Functions that return an int return a tagTORMELI_Error code; nearly all of them also
 * store it as the process-wide card error (TORMELI_CardLastError). The last Windows error code
 * the library read is kept as the process-wide system error (TORMELI_SystemLastError). Both
 * values are shared by all cards and threads of the process.
 *
 * Card handles. A card handle (HTORMELI) comes from TORMELI_Init, TORMELI_InitByHandle or
 * noexp_TORMELI_Init_NoCheck and stays valid until TORMELI_Done. A null handle gives
 * TORMELI_Err_InvalidParameter; a card whose device is closed gives TORMELI_Err_NotOpen.
 *
 * Locks. Each card has a re-entrant card lock. Functions marked "card lock" below wait at most
 * 1000 ms for it; when it stays busy they return TORMELI_Err_BufferBusy and do nothing. Every
 * function releases every lock it took before it returns, except the frame buffer that
 * TORMELI_LockBuffer hands to its caller.
 *
 * Callbacks. The grab callback runs on the card's grab worker thread while that thread holds
 * the delivered frame buffer. It must not call TORMELI_StopGrab, TORMELI_PrepareGrab,
 * TORMELI_AutoCrop or TORMELI_Done for its own card: they stop the grab, which waits for the
 * callback to return. (They refuse with TORMELI_Err_Failed when called from there.)
 */
#ifndef TORMELI_H
#define TORMELI_H

#ifdef _WIN64
#error tormeli.dll is a 32-bit library: build this program for 32-bit (x86) Windows.
#endif

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Error codes
 * ------------------------------------------------------------------------------------------- */
enum tagTORMELI_Error {
    TORMELI_Err_Success = 0,          /* success */
    TORMELI_Err_NoDevice = 1,         /* no card found, or enumeration past its last record */
    TORMELI_Err_CardRefused = 2,      /* the driver refused the card, or its path did not open */
    TORMELI_Err_NotOpen = 3,          /* the card's device is closed */
    TORMELI_Err_NoMemory = 4,         /* an allocation failed */
    TORMELI_Err_InvalidParameter = 5, /* a null handle or pointer, a wrong size word or value */
    TORMELI_Err_NotPrepared = 6,      /* the card has not been prepared (no frame size) */
    TORMELI_Err_NoFrame = 7,          /* no frame to hand out, or no grab running */
    TORMELI_Err_BufferBusy = 8,       /* a frame buffer or the card lock was not free in time */
    TORMELI_Err_DeviceTimeout = 9,    /* the driver reported an acquisition time-out */
    TORMELI_Err_NoVideo = 10,         /* the decoder sees no video signal */
    TORMELI_Err_CropFailed = 11,      /* automatic cropping found no 4:3 box */
    TORMELI_Err_OutOfRange = 254,     /* an input kind or number out of range */
    TORMELI_Err_Failed = 255          /* a Windows call or a driver request failed */
};

/* ---------------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------------- */

/* An acquisition window. nSize must be 36. */
typedef struct TORMELI_Window {
    DWORD nSize;      /* 36 */
    DWORD nStartX;    /* horizontal start in input pixels; bit 0 selects the chroma byte order */
    DWORD nInWidth;   /* input width in pixels, not 0 */
    DWORD nOutWidth;  /* output width in pixels, not 0; raised to a multiple of 4 in 8-bit mode */
    DWORD nStartY;    /* vertical start in frame lines */
    DWORD nInHeight;  /* input height in frame lines, not 0 */
    DWORD nOutHeight; /* output height in lines, not 0 */
    DWORD bFrame;     /* non-zero: both fields woven into one picture; 0: one field */
    DWORD b8Bit;      /* non-zero: 8-bit luminance; 0: CbYCrY 4:2:2 colour */
} TORMELI_Window;

/* A configuration record: fill it with TORMELI_DefaultConfig, change what you need and pass it to
 * TORMELI_Prepare or TORMELI_PrepareGrab. nSize must be 112. */
typedef struct TORMELI_Config {
    DWORD nSize;          /* 112 */
    DWORD nStandard;      /* colour-standard code 0..3 detected by the decoder (output) */
    DWORD nFreq;          /* 1: 60 Hz fields, 0: 50 Hz (output) */
    DWORD nInputType;     /* video input kind, 0 or 1 */
    DWORD nInputChannel;  /* video input number, 0 or 1 */
    LONG nBrightness;     /* low byte goes to the decoder; default 128 */
    LONG nContrast;       /* default 68 */
    LONG nSaturation;     /* default 64 */
    LONG nHue;            /* default 0 */
    float fGamma;         /* software gamma of the colour output; default 1.0 */
    TORMELI_Window wnd60Hz; /* window for 60 Hz fields; default 720 x 480 */
    TORMELI_Window wnd50Hz; /* window for 50 Hz fields; default 720 x 576 */
} TORMELI_Config;

/* One card found by TORMELI_EnumInit, copied out by TORMELI_EnumNext. */
typedef struct TORMELI_DeviceRecord {
    DWORD nSize;            /* 16 */
    DWORD nCardInfo;        /* the driver's card information word */
    void *pInterfaceDetail; /* device-interface detail block: pass it to TORMELI_InitByHandle */
    void *pCardData;        /* the driver's card-data block, or NULL */
} TORMELI_DeviceRecord;

#define TORMELI_STATIC_CHECK(name, cond) typedef char tormeli_check_##name[(cond) ? 1 : -1]
TORMELI_STATIC_CHECK(window_size, sizeof(TORMELI_Window) == 36);
TORMELI_STATIC_CHECK(config_size, sizeof(TORMELI_Config) == 112);
TORMELI_STATIC_CHECK(device_record_size, sizeof(TORMELI_DeviceRecord) == 16);

/* Opaque handles. */
typedef struct TORMELI_Card *HTORMELI;          /* an open card */
typedef struct TORMELI_DeviceList *HTORMELIENUM; /* an enumeration list */

/* The grab callback, called on the grab worker thread. For a frame: (0, frame, frame size, user);
 * after a driver error: (error code, NULL, 0, user). The frame is valid only until it returns. */
typedef void (WINAPI *TORMELI_GrabCallback)(int nError, void *pFrame, DWORD nFrameSize, void *pUser);

/* ---------------------------------------------------------------------------------------------
 * Error state
 * ------------------------------------------------------------------------------------------- */

/* The card error: the code of the last call that stored one (255 before any). No lock. */
int WINAPI TORMELI_CardLastError(void);
/* The system error: the last Windows error code the library read (0 before any). No lock. */
DWORD WINAPI TORMELI_SystemLastError(void);

/* ---------------------------------------------------------------------------------------------
 * Enumeration (no card lock)
 * ------------------------------------------------------------------------------------------- */

/* Lists the cards whose driver answers its card query, in the order the setup services give their
 * device interfaces; each device is opened only for the query and closed again, and no card is
 * initialised. Returns a list, or NULL with the reason as the card error: TORMELI_Err_NoDevice
 * when no card answered, TORMELI_Err_Failed when the setup services failed, TORMELI_Err_NoMemory
 * when memory ran out (nothing is left allocated or open then). When a list is returned the card
 * error may still tell of the last card skipped: TORMELI_Err_CardRefused (its driver refused it)
 * or TORMELI_Err_Failed (its interface detail could not be read). Free the list with
 * TORMELI_EnumClose. One list must not be used by two threads at once. */
HTORMELIENUM WINAPI TORMELI_EnumInit(void);
/* Copies the next record and moves on to the one after it. Set pRecord->nSize to the number of
 * bytes wanted first (16 for the whole record; fewer copies only the leading bytes, 0 copies
 * nothing but still moves on). Returns 0, TORMELI_Err_NoDevice past the last record (every later
 * call too: there is no way back), or TORMELI_Err_InvalidParameter for a null argument or a count
 * above 16 (the cursor stays). The blocks a record points to stay valid until TORMELI_EnumClose;
 * pInterfaceDetail begins with the block's whole length in bytes, then the device path. */
int WINAPI TORMELI_EnumNext(HTORMELIENUM hList, TORMELI_DeviceRecord *pRecord);
/* Frees the list and every block its records point to. Returns 0 (card error untouched), or
 * TORMELI_Err_InvalidParameter for NULL. */
int WINAPI TORMELI_EnumClose(HTORMELIENUM hList);

/* ---------------------------------------------------------------------------------------------
 * Opening and closing (no card lock of their own)
 * ------------------------------------------------------------------------------------------- */

/* Opens the first card whose driver accepts it. NULL on failure, reason in the card error:
 * TORMELI_Err_NoDevice (no card opened), TORMELI_Err_CardRefused (the driver refused every card
 * found), TORMELI_Err_NoMemory, TORMELI_Err_Failed (setup services, locks, decoder start-up). */
HTORMELI WINAPI TORMELI_Init(void);
/* Opens the device-interface detail block of a device record (pInterfaceDetail). The block is
 * read only during the call. NULL on failure, reason in the card error. */
HTORMELI WINAPI TORMELI_InitByHandle(const void *pInterfaceDetail);
/* Closes a card: stops a running grab, frees everything. Returns 0 (5 for NULL). The caller must
 * have unlocked every buffer it locked; the handle is invalid afterwards. A running grab that
 * cannot be stopped (the card lock stays busy) leaves the card open and returns the stop's code;
 * from the grab callback it returns TORMELI_Err_Failed and closes nothing. */
int WINAPI TORMELI_Done(HTORMELI hCard);

/* ---------------------------------------------------------------------------------------------
 * Decoder controls
 * ------------------------------------------------------------------------------------------- */

/* Selects the input (kind 0 or 1, number 0 or 1); 254 when out of range. Card lock. */
int WINAPI TORMELI_setInputChannel(HTORMELI hCard, DWORD nInputType, DWORD nInputChannel);
/* Picture controls: the low byte of the value goes to the decoder. Card lock. */
int WINAPI TORMELI_setBrightness(HTORMELI hCard, LONG nValue);
int WINAPI TORMELI_setContrast(HTORMELI hCard, LONG nValue);
int WINAPI TORMELI_setSaturation(HTORMELI hCard, LONG nValue);
int WINAPI TORMELI_setHue(HTORMELI hCard, LONG nValue);
/* Rebuilds the colour tables for a software gamma and records it. Any value is accepted: a gamma of
 * 0 or below, infinite or NaN gives a curve of bytes clamped to 0..255 (0 where there is no
 * number). Card lock. */
int WINAPI TORMELI_setGamma(HTORMELI hCard, float fGamma);
/* Colour killer: the low four bits of the value. */
int WINAPI TORMELI_SetColorKiller(HTORMELI hCard, DWORD nValue);
/* Reads the colour-standard code (0..3) and the field-rate bit (1 = 60 Hz); either pointer may be
 * NULL. Returns 0 on an open card. Card lock. */
int WINAPI TORMELI_getVideoStandard(HTORMELI hCard, DWORD *pnStandard, DWORD *pnFreq);
/* 0 when a video signal is present, TORMELI_Err_NoVideo when not. */
int WINAPI TORMELI_IsVideoSource(HTORMELI hCard);

/* ---------------------------------------------------------------------------------------------
 * Configuration and acquisition
 * ------------------------------------------------------------------------------------------- */

/* Fills all 112 bytes of a record with the defaults (nSize is written, not read). Needs no open
 * device and touches no other card state. Card lock. */
int WINAPI TORMELI_DefaultConfig(HTORMELI hCard, TORMELI_Config *pConfig);
/* Copies the card's configuration (112 bytes, size words included): the controls as last applied,
 * the standard and field rate as last detected, the windows as last prepared. Card lock. */
int WINAPI TORMELI_GetCurrentConfig(HTORMELI hCard, TORMELI_Config *pConfig);
/* Applies a record for snapshots: controls, gamma, detected standard (written back into the
 * record), window and scaler; the driver then reports the frame size. A new frame size releases
 * the frame buffers; the same size keeps them with their frames. Card lock; 8 when a frame buffer
 * is locked (also by this thread) or a grab runs. */
int WINAPI TORMELI_Prepare(HTORMELI hCard, TORMELI_Config *pConfig);
/* As TORMELI_Prepare, for continuous grabbing; stops a running grab and restarts it with the same
 * callback after success. Card lock. Not from the grab callback. */
int WINAPI TORMELI_PrepareGrab(HTORMELI hCard, TORMELI_Config *pConfig);
/* Snaps one frame into the card's double buffer (buffers alternate, starting with buffer 1; a
 * failed transfer still becomes the newest). 6 when not prepared, 8 when the buffer to fill is
 * locked by a reader or a grab runs, 4 when the buffers cannot be allocated. Card lock. */
int WINAPI TORMELI_SnapFrame(HTORMELI hCard);
/* Locks the newest frame buffer for reading, or the other one when only that is free; never
 * waits. 7 when there is no frame yet, 8 when no free buffer exists. Unlock it on the same
 * thread with TORMELI_UnlockBuffer. No card lock. */
int WINAPI TORMELI_LockBuffer(HTORMELI hCard, void **ppBuffer, DWORD *pnSize);
/* Unlocks a buffer that TORMELI_LockBuffer gave to this thread. 5, changing nothing, for an
 * address that is not a buffer of the card or that this thread does not hold locked. No card
 * lock. */
int WINAPI TORMELI_UnlockBuffer(HTORMELI hCard, void *pBuffer);
/* Lets the driver stream frames into a page-aligned caller buffer, in one blocking call. Reports
 * the page-rounded frame size and how many such slots the buffer holds (either pointer may be
 * NULL), also when it then refuses the buffer (NULL, not page-aligned or empty: 5). The set-up
 * words are sent only when both are non-zero. 9 when the driver reports a DMA error; 8 while a
 * grab runs. Card lock. */
int WINAPI TORMELI_ContinuousSnap(HTORMELI hCard, void *pBuffer, DWORD nLength, DWORD nWord1,
                                  DWORD nWord2, DWORD *pnFrames, DWORD *pnFrameSize);
/* Starts continuous grabbing after TORMELI_PrepareGrab: clears both frame buffers, hands them to
 * the driver and starts the card's grab worker, which calls pfnCallback (may be NULL) with pUser
 * for every frame, buffer 1 and buffer 2 in turn, and for every driver error. When the driver's
 * writer ends while it holds a buffer, the callback gets (TORMELI_Err_Failed, NULL, 0, pUser)
 * once, the card error is TORMELI_Err_Failed, and no frame follows until the grab is stopped and
 * started again. Card lock.
 * TORMELI_Err_NotPrepared before a preparation; TORMELI_Err_BufferBusy while a grab runs or when
 * a frame buffer is locked or not free within 1000 ms; TORMELI_Err_Failed when the driver refuses
 * the start or no worker thread can be made. */
int WINAPI TORMELI_StartGrab(HTORMELI hCard, TORMELI_GrabCallback pfnCallback, void *pUser);
/* Stops the grab; returns once the worker has ended, so no callback runs afterwards, and then
 * sends the driver's stop request. TORMELI_Err_NoFrame when no grab runs; TORMELI_Err_Failed when
 * the driver fails the stop request (the grab has stopped all the same), or when called from
 * the grab callback (nothing changes then). Card lock. */
int WINAPI TORMELI_StopGrab(HTORMELI hCard);

/* ---------------------------------------------------------------------------------------------
 * Images (no card lock, except TORMELI_ReleaseDIB)
 * ------------------------------------------------------------------------------------------- */

/* Converts the newest frame into a new DIB (24-bit colour or 8-bit grey) in movable global
 * memory, unlocked; the caller owns it. The frame buffer is held while it is converted.
 * Returns 0; 5 (null argument, or a window with no pixels or a picture too large for a DIB:
 * *phDIB null); 7 or 8 from TORMELI_LockBuffer (*phDIB then unchanged); 4 when memory runs out
 * (*phDIB null). */
int WINAPI TORMELI_GetDIB(HTORMELI hCard, HGLOBAL *phDIB);
/* Converts a frame laid out as the card's window describes into a new DIB. Only whole lines
 * inside nFrameSize bytes are read; rows the frame cannot supply are zero. Returns 0, 5 or 4: a
 * null argument gives 5 and leaves *phDIB alone; otherwise *phDIB is set to NULL first, and stays
 * NULL for a window with no pixels or a picture too large for a DIB (5) or when memory runs out
 * (4). */
int WINAPI TORMELI_ConvertPixels2DIB(HTORMELI hCard, const void *pFrame, DWORD nFrameSize,
                                     HGLOBAL *phDIB);
/* Writes the newest frame as top-down rows (32-bit BGR0 or 8-bit grey, each row padded with zero
 * bytes to a multiple of 4) into caller memory: the picture TORMELI_GetDIB gives for the same
 * frame and window, with the fields woven and short frames stretched alike.
 * The rows follow the window that the last successful TORMELI_Prepare or TORMELI_PrepareGrab
 * chose by field rate: the record's wnd60Hz when the nFreq that call wrote back is 1, else its
 * wnd50Hz, as that call left the record. TORMELI_AutoCrop's test frame leaves that window alone
 * (the preparation that puts the card back sets it again). Provide at least
 * stride x nOutHeight bytes of that window, the stride being 4 x nOutWidth in colour and
 * nOutWidth rounded up to a multiple of 4 in grey. A field rate detected later (every
 * TORMELI_SnapFrame detects it again) takes effect at the next preparation.
 * Returns 0; 5 (null argument, a window with no pixels, or rows of more than 2^31 - 1 bytes);
 * 7 / 8 from TORMELI_LockBuffer; 4 when the working memory of a stretch cannot be had. Nothing is
 * written unless it returns 0. */
int WINAPI lv_TORMELI_GetDIBits(HTORMELI hCard, void *pMemory);
/* Draws a DIB at (x, y), at its own size, or stretched (COLORONCOLOR, left set) when width or
 * height is non-zero and differs. Coordinates and sizes use their low 16 bits. Returns 0; 5 for
 * a null argument or a block that does not hold its DIB; 4 when the block cannot be locked; 255
 * when GDI fails (system error stored). */
int WINAPI TORMELI_DrawDIB(HDC hDC, HGLOBAL hDIB, DWORD nX, DWORD nY, DWORD nWidth, DWORD nHeight);
/* Saves a DIB as a BMP file, replacing an existing file. The file is written under a new name in
 * the same folder ("~" and hex digits) and moved over the target only once every byte is written,
 * so the target is either the whole new picture or exactly what it was; a failed save removes the
 * new file. A block that does not hold its DIB gives 5 before any file is touched; 4 when the block
 * cannot be locked; 255 when the file cannot be created, written or moved, with the system error
 * of the call that failed: ERROR_DISK_FULL for a write that took fewer bytes without an error,
 * ERROR_ACCESS_DENIED for a target that is a folder or a read-only, hidden or system file,
 * ERROR_FILENAME_EXCED_RANGE when the target's folder leaves no room for the new name within
 * MAX_PATH (a name of 5 characters always fits). After a save the system error is 0. */
int WINAPI TORMELI_SaveDIBToFile(HGLOBAL hDIB, const char *pszFileName);
/* Copies the whole DIB block into a new one the caller owns. Returns 0, 5 or 4; stores no
 * error. */
int WINAPI TORMELI_CopyDIB(HGLOBAL hDIB, HGLOBAL *phCopy);
/* Frees a DIB and sets the caller's handle to NULL. Card lock. Returns 0; 5 for a null card,
 * pointer or handle; TORMELI_Err_BufferBusy when the card lock stays busy for 1000 ms, and 255
 * when GlobalFree refuses the block (nothing is freed and the handle is kept in both cases). */
int WINAPI TORMELI_ReleaseDIB(HTORMELI hCard, HGLOBAL *phDIB);
/* Finds the picture inside a dark border and writes it as the input window (nStartX, nInWidth,
 * nStartY, nInHeight) into the record's window for the detected field rate; nothing else of the
 * record changes. A pixel belongs to the picture when its luminance is above nThreshold; bFit43
 * grows the box to a 4:3 aspect. The call stops a running grab, prepares a test frame of its own
 * (at least half a second), and then puts the card back: its previous configuration prepared
 * again and a grab that ran restarted with its callback and caller value, also when a step after
 * the test preparation fails. Returns 0, the code of the failing operation, 4 when the picture
 * cannot be locked, 255 for a picture it cannot read, or TORMELI_Err_CropFailed when the box
 * cannot grow to 4:3 (these last three are not stored as the card error); 0 means the record was
 * written, whatever putting the card back gave. The test picture is freed on every way out, also
 * while another thread holds the card lock. Not from the grab callback of the same card (255). */
int WINAPI TORMELI_AutoCrop(HTORMELI hCard, TORMELI_Config *pConfig, BOOL bFit43, LONG nThreshold);

/* ---------------------------------------------------------------------------------------------
 * Driver requests
 * ------------------------------------------------------------------------------------------- */

/* Resets the capture engine. No lock. */
int WINAPI TORMELI_ResetCapture(HTORMELI hCard);
/* Library, driver and card versions; every pointer may be NULL. Always returns 0. No lock. */
int WINAPI TORMELI_GetVersions(HTORMELI hCard, DWORD *pnLibVersion, DWORD *pnLibValue,
                               DWORD *pnDriverVersionA, DWORD *pnDriverVersionB,
                               DWORD *pnCardVersion);
/* The driver's DMA time-out. Card lock. */
int WINAPI TORMELI_SetDMATimeout(HTORMELI hCard, DWORD nTimeout);
int WINAPI TORMELI_GetDMATimeout(HTORMELI hCard, DWORD *pnTimeout);
/* Trigger state and status. No lock. All three status pointers are required. */
int WINAPI TORMELI_SetTriggerState(HTORMELI hCard, DWORD nWord1, DWORD nWord2);
int WINAPI TORMELI_GetTriggerStatus(HTORMELI hCard, DWORD *pnStatus1, DWORD *pnStatus2,
                                    DWORD *pnStatus3);

/* ---------------------------------------------------------------------------------------------
 * Unpublished functions (exported under their decorated names)
 * ------------------------------------------------------------------------------------------- */

/* Opens the first device of the card's interface class without asking the driver. */
HTORMELI WINAPI noexp_TORMELI_Init_NoCheck(void);
/* Configuration registers, passed through unchanged. No lock. */
int WINAPI noexp_TORMELI_WriteConf(HTORMELI hCard, DWORD nOffset, DWORD nValue);
int WINAPI noexp_TORMELI_ReadConf(HTORMELI hCard, DWORD nOffset, DWORD *pnValue);
/* Decoder registers on the I2C bus; register and value use their low 8 bits. For a read, *pbyValue
 * is the starting value going in and the register's value coming out. Card lock. */
int WINAPI noexp_TORMELI_WriteI2C(HTORMELI hCard, DWORD nRegister, DWORD nValue);
int WINAPI noexp_TORMELI_ReadI2C(HTORMELI hCard, DWORD nRegister, BYTE *pbyValue);

#ifdef __cplusplus
}
#endif

#endif /* TORMELI_H */
