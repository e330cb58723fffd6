// Building a DIB from a frame: a new movable global-memory block holding a 40-byte header, for
// grey a 256-entry grey colour table, then the picture's rows bottom-up, each padded with zero
// bytes to a multiple of 4.
#pragma once

#include <windows.h>

#include <cstdint>

#include "driver/card.h"
#include "image/line_plan.h"

namespace tormeli {

// Converts the frame (nFrameSize bytes, of which only whole lines are read) as the card's window
// by standard describes it, copied once for the whole call. On success *phDIB holds the new,
// unlocked block; on every failure it is null. Returns 0; 5 for a picture whose width, height or
// block size does not fit a signed 32-bit number; 4 when the block or the stretch's temporary
// block cannot be had (the system error stored for a failed GlobalAlloc or GlobalLock). Stores
// no card error: the exports do.
int buildDib(TORMELI_Card* pCard, const BYTE* pFrame, uint64_t nFrameSize, HGLOBAL* phDIB);

enum class RowOrder {
    TopDown,   // the first row in memory is the picture's top line (rows in caller memory)
    BottomUp,  // the first row in memory is the bottom line (DIBs)
};

// The picture's H rows of S bytes by the plan, from pFirstRow on in `order`: the frame's lines
// converted straight into the rows, or, where the plan stretches, into a block of their own that
// is then stretched to H rows. The DIBs and the rows in caller memory both come from here, so
// that for one frame and window they hold one picture. False, with no row written, when the
// stretch's block cannot be allocated.
bool writePictureRows(TORMELI_Card* pCard, const LinePlan& plan, const BYTE* pFrame,
                      uint64_t nFrameSize, BYTE* pFirstRow, RowOrder order);

}  // namespace tormeli
