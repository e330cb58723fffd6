// Where the pieces of a packed DIB lie in its block, by the DIB format's rules, and whether they
// fit inside the block. Drawing and saving read nothing of a block that does not pass.
//
// For every DIB the library makes this gives a 40-byte header, no colour masks, a colour table of
// 256 entries for 8-bit grey and none for 24-bit colour, and biSizeImage bytes of rows.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tormeli {

struct DibLayout {
    BITMAPINFOHEADER header{};  // a copy of the block's header
    uint64_t nHeaderBytes = 0;  // biSize
    uint64_t nMaskBytes = 0;    // 12 for BI_BITFIELDS behind a 40-byte header
    uint64_t nTableBytes = 0;   // 4 bytes per colour-table entry
    uint64_t nImageBytes = 0;   // the pixel rows
    LONG nHeight = 0;           // rows of the picture: |biHeight|

    uint64_t bitsOffset() const { return nHeaderBytes + nMaskBytes + nTableBytes; }
    uint64_t totalBytes() const { return bitsOffset() + nImageBytes; }
};

// Reads the layout of the DIB in a locked block of nBlockBytes bytes (GlobalSize). False when
// the block is shorter than a 40-byte header, when the header is not one of at least 40 bytes,
// when the DIB's width or height is out of the format's range, when a compressed DIB does not
// give the size of its rows, or when the pieces do not fit inside the block.
bool readDibLayout(const BYTE* pBlock, SIZE_T nBlockBytes, DibLayout* pLayout);

}  // namespace tormeli
