// The line plan: which frame line goes into which picture row, for the DIBs and for rows written
// into caller memory.
//
// A frame holds R lines per field, each P bytes long (the bytes of an even number of pixels).
// With one field the lines follow each other from offset 0, top line first. With two fields the
// first field's lines start at 0 and the second field's at F, and the picture is woven from the
// top: picture line 2k is the second field's line k, line 2k + 1 the first field's line k.
//
// All sizes and offsets are 64-bit, so that no window, however absurd, wraps them.
//
// Free of Windows types so that it also builds natively.
#pragma once

#include <cstdint>

namespace tormeli {

// The window words that shape a picture.
struct PictureShape {
    uint32_t nOutWidth;   // W: pixels per line of the frame and of the picture
    uint32_t nOutHeight;  // H: lines of the picture
    uint32_t nInHeight;   // input lines of the window, for the scaler's limit
    bool bFrame;          // two fields woven into one picture
    bool b8Bit;           // one luminance byte per pixel; else CbYCrY, two bytes per pixel
};

struct LinePlan {
    uint32_t W = 0;            // pixels per line
    uint32_t H = 0;            // rows of the picture
    uint32_t nPixelBytes = 0;  // bytes of one output pixel: 1 (grey), 3 or 4 (colour)
    uint64_t S = 0;            // stride of an output row, a multiple of 4
    uint64_t P = 0;            // line step in the frame
    uint64_t nLineBytes = 0;   // frame bytes a converter reads for one line: 2W colour, W grey
    uint32_t R = 0;            // lines per field that the frame holds
    uint32_t M = 0;            // lines of the frame: R, or 2R with two fields
    uint64_t F = 0;            // offset of the second field (two fields only)
    bool bWeave = false;       // two fields
    bool bStretch = false;     // the fields hold fewer lines than asked: M lines stretched to H
    uint32_t T = 0;            // rows of the conversion target: M when stretched, else H
};

// The plan of a DIB: 24-bit colour or 8-bit grey rows. Where the decoder's scaler delivers its
// fields unscaled because the window asks for more than twice the input lines (the scaler's
// limit), the frame's M lines are converted into a block of their own and stretched to H rows.
LinePlan planDibLines(const PictureShape& shape);

// The plan of rows in caller memory: the DIB's plan, stretch included, with 32-bit colour
// pixels, so that the rows hold the DIB's picture.
LinePlan planCallerRows(const PictureShape& shape);

// The frame offset of the line that goes into target row t (counted from the top, 0 .. T - 1).
// False when the plan leaves that row out: the last row of two fields with an odd height.
bool lineOfRow(const LinePlan& plan, uint32_t t, uint64_t* pOffset);

// Whether the bytes a converter reads for the line at `offset` lie inside a frame of
// `frameSize` bytes.
inline bool lineInFrame(const LinePlan& plan, uint64_t offset, uint64_t frameSize)
{
    return offset <= frameSize && plan.nLineBytes <= frameSize - offset;
}

// Target rows that take frame lines at a fixed step: rows t0, t0 + tStep, ... (nRows of them)
// take the lines at offset, offset + lineStep, ...
struct LineRun {
    uint32_t t0 = 0;
    uint32_t tStep = 1;
    uint32_t nRows = 0;
    uint64_t offset = 0;
    uint64_t lineStep = 0;
};

// The target rows that lineOfRow gives a line lying whole inside a frame of frameSize bytes, as
// runs: one with one field, one per field with two (the second field's lines first, into the
// even rows). Returns how many runs it wrote (0 .. 2; empty runs are left out); every row outside
// them takes no line.
int lineRuns(const LinePlan& plan, uint64_t frameSize, LineRun runs[2]);

}  // namespace tormeli
