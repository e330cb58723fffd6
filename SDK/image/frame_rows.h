// Converting a frame's lines into picture rows by a line plan, for the DIBs and for rows in
// caller memory alike.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "driver/card.h"
#include "image/line_plan.h"

namespace tormeli {

// One of the card-level line converters (image/converters.h).
using LineConverter = int(WINAPI*)(HTORMELI, BYTE*, const BYTE*, LONG);

// The converter a plan's rows take: grey copy, or colour to 3- or 4-byte pixels.
LineConverter lineConverterFor(const LinePlan& plan);

// The shape of a window as the line plans read it; flags count as set when non-zero.
PictureShape pictureShapeOf(const TORMELI_Window& wnd);

// Whether the plan's sizes fit what the picture formats carry: a width and height of at least one
// pixel, and width, height and nBytes (the caller's block size or row memory) as signed 32-bit
// numbers.
bool planFits(const LinePlan& plan, uint64_t nBytes);

// Writes the plan's T target rows from the top line down: row t at pTopRow + t x nRowStep
// (a negative step writes bottom-up rows). A row takes its frame line when the plan gives it
// one that lies whole inside the frame's nFrameSize bytes and the converter accepts it; every
// other row is written as zero bytes, and so are the bytes between a row's pixels and the
// stride, so that no stale memory reaches a picture.
void writeFrameRows(TORMELI_Card* pCard, const LinePlan& plan, const BYTE* pFrame,
                    uint64_t nFrameSize, BYTE* pTopRow, ptrdiff_t nRowStep);

// Zeroes the bytes after the pixels of nRows rows of the plan's stride from pFirstRow.
void zeroRowPadding(const LinePlan& plan, BYTE* pFirstRow, uint32_t nRows);

}  // namespace tormeli
