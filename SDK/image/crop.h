// Finding the picture inside a dark border: the box search over a 24-bit bottom-up picture, the
// growth of the box to a 4:3 aspect, and the conversion of the box into window units. Plain code
// without Windows types, so that it also builds natively.
#pragma once

#include <cstdint>

namespace tormeli {

// A box in picture rows and columns, counted from the top-left corner. After the search, top and
// left are the first and bottom and right the last row and column of the box, both included; the
// 4:3 growth may move bottom to the picture's height and right to its width.
struct CropBox {
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
};

// The four words of a window that a crop writes.
struct CropWindow {
    uint32_t nStartX;
    uint32_t nInWidth;
    uint32_t nStartY;
    uint32_t nInHeight;
};

// The luminance of a pixel: 0.587 G + 0.299 R + 0.114 B in double precision, summed in that order
// and truncated, 0 to 255.
int32_t cropLuminance(uint8_t byBlue, uint8_t byGreen, uint8_t byRed);

// Bytes from one row of a 24-bit picture to the next: 3 x width rounded up to a multiple of 4.
inline uint32_t cropRowStep(int32_t nWidth)
{
    return (static_cast<uint32_t>(nWidth) * 3u + 3u) & ~3u;
}

// Searches a 24-bit picture (rows bottom-up, pixels blue, green, red, rows cropRowStep apart) from
// each edge towards the middle for the first row or column holding a pixel brighter than
// nThreshold. Rows H/2-1 to H/2+1 and column W/2 are never an edge; an edge with no such pixel
// before the middle stays at the picture's own edge. pRows holds cropRowStep(nWidth) x nHeight
// bytes; both sizes are at least 1.
CropBox findPictureBox(const uint8_t* pRows, int32_t nWidth, int32_t nHeight,
                       int32_t nThreshold);

// Grows a box that is not 4:3 towards 4:3, one row or column per step, the bottom (or left)
// edge first in each pass, until it reaches or passes 4:3. A box exactly 4:3, at least twice as
// wide as 4:3, with no width, or one line high is kept as it is. False when both edges reach the
// picture's limits first (the box is then partly grown).
bool growBoxTo43(CropBox& box, int32_t nWidth, int32_t nHeight);

// The box in the units of the 60 Hz test window (704 input pixels scaled to 640, starts rounded up
// to even, sizes as differences) or of the 50 Hz test window (704 pixels scaled to 768, starts
// rounded down to even, sizes including both edges).
CropWindow boxToWindow(const CropBox& box, bool b60Hz);

}  // namespace tormeli
