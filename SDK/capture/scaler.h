// Programming the decoder's scaler for one acquisition window.
#pragma once

#include "tormeli.h"

// Turns a window into the decoder's format, window and scaling registers by one fixed sequence of
// 42 I2C requests (3 reads, 39 writes), whose results are not tested; then stores and returns 0.
// Refuses with 5 (null card, null window, a zero size, a frame window one line high, or an 8-bit
// width that cannot be raised to a multiple of 4) or 3 (closed device) before any request. In
// 8-bit mode it raises the window's nOutWidth to the next multiple of 4. Takes no lock of its
// own: the callers hold the card lock, which every I2C request takes again.
extern "C" int WINAPI noexp_TORMELI_programScaler(HTORMELI pCard, TORMELI_Window* pWindow);
