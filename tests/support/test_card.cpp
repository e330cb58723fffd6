/*
 * Builds a card record directly on a simulated device and later tears it down, freeing the record
 * last because it holds the handles.
 */
#include "support/test_card.h"

#include "capture/frame_store.h"
#include "driver/device_backend.h"
#include "driver/requests.h"

TORMELI_Card* makeTestCard(sim::Card& card)
{
    TORMELI_Card* pCard = tormeli::allocateCard();
    pCard->hDevice = tormeli::openDevice(card.path().c_str());
    pCard->mutexPixelsBuf1 = CreateMutexA(nullptr, FALSE, nullptr);
    pCard->mutexPixelsBuf2 = CreateMutexA(nullptr, FALSE, nullptr);
    pCard->mutexCard = CreateMutexA(nullptr, FALSE, nullptr);
    // Auto-reset and initially unsignalled: a signal releases one wait and is then cleared.
    pCard->eventErrorState = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    pCard->config.nSize = sizeof(TORMELI_Config);
    pCard->config.wnd60Hz.nSize = sizeof(TORMELI_Window);
    pCard->config.wnd50Hz.nSize = sizeof(TORMELI_Window);
    pCard->config.fGamma = 1.0f;
    return pCard;
}

void destroyTestCard(TORMELI_Card* pCard)
{
    for (HANDLE h : {pCard->mutexPixelsBuf1, pCard->mutexPixelsBuf2, pCard->mutexCard,
                     pCard->eventErrorState})
        if (h)
            CloseHandle(h);
    // A test that closes the device itself must store INVALID_HANDLE_VALUE here, or the handle is
    // closed twice.
    if (pCard->hDevice != INVALID_HANDLE_VALUE)
        tormeli::closeDevice(pCard->hDevice);
    tormeli::releaseFrameStore(pCard);
    tormeli::freeCard(pCard);
}
