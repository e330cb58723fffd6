// The record behind every card handle. Applications hold only its address.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "tormeli.h"

struct TORMELI_Card {
    HANDLE hDevice;         // the driver's device; INVALID_HANDLE_VALUE while none is open
    TORMELI_Config config;  // controls as applied, standard as detected, windows as prepared
    DWORD nFrameSize;       // bytes of one frame buffer; 0 = not prepared

    // The frame store: one allocation holding both buffers (see capture/frame_store.h).
    std::atomic<BYTE*> pPixelsAlloc;
    std::atomic<BYTE*> pPixelsBuf1;
    HANDLE mutexPixelsBuf1;          // guards buffer 1; shared with the driver
    std::atomic<LONG> nLocksBuf1;    // readers holding buffer 1
    std::atomic<BYTE*> pPixelsBuf2Base;  // buffer 2 once more: marks that the store exists
    std::atomic<BYTE*> pPixelsBuf2;
    HANDLE mutexPixelsBuf2;          // guards buffer 2; shared with the driver
    std::atomic<LONG> nLocksBuf2;    // readers holding buffer 2
    std::atomic<LONG> nLastBuffer;   // 0 = no snapshot yet, else the buffer of the newest one

    std::atomic<LONG> bGrabRunning;  // 1 while a continuous grab runs
    HANDLE eventErrorState;          // auto-reset; the driver sets it when an acquisition fails
    HANDLE mutexCard;                // the card lock (driver/card_lock.h)
    std::atomic<void*> pGrabUser;    // caller value handed back to the grab callback
    std::atomic<TORMELI_GrabCallback> pfnGrabCallback;
    HANDLE hGrabThread;              // the grab worker

    // Colour conversion tables (capture/color_tables.h).
    LONG nTableY[256];
    LONG nTableCrR[256];
    LONG nTableCrG[256];
    LONG nTableCbG[256];
    LONG nTableCbB[256];
    BYTE byClampGamma[816];

    // The window by frequency of `config` as the last successful prepare call left it: the shape
    // of the frames it prepared and of the rows lv_TORMELI_GetDIBits writes, which the caller
    // sized its memory for. A field rate detected since (every snapshot detects it again) does
    // not change it; the next prepare call does. Written with both frame buffers held, so that a
    // reader holding one sees it whole.
    TORMELI_Window wndRows;
};

static_assert(sizeof(std::atomic<BYTE*>) == 4 && sizeof(std::atomic<LONG>) == 4,
              "card members shared between threads are single 32-bit words");
static_assert(std::atomic<LONG>::is_always_lock_free && std::atomic<void*>::is_always_lock_free,
              "32-bit atomics must be plain interlocked accesses");
static_assert(sizeof(TORMELI_Config) == 112, "TORMELI_Config is 28 words");

namespace tormeli {

inline bool isDeviceOpen(const TORMELI_Card* pCard)
{
    return pCard->hDevice != INVALID_HANDLE_VALUE;
}

// A new record: every byte zero, no device. Null when it cannot be allocated.
TORMELI_Card* allocateCard();
void freeCard(TORMELI_Card* pCard);

}  // namespace tormeli
