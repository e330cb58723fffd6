// Continuous grabbing: TORMELI_StartGrab, TORMELI_StopGrab and the grab worker.
//
// The worker runs the caller's callback on its own thread while it holds the delivered buffer.
// TORMELI_StopGrab waits for the worker to end, so the operations that stop a grab refuse to run
// on the worker's thread (from the callback) instead of waiting for themselves for ever.
#pragma once

#include "driver/card.h"

namespace tormeli {

// True when the calling thread is the grab worker of this card.
bool isGrabWorkerThread(const TORMELI_Card* pCard);

}  // namespace tormeli

// The worker's thread procedure; its argument is the card record.
extern "C" DWORD WINAPI noexp_TORMELI_grabThread(LPVOID pParameter);
