// Where the pieces of a packed DIB lie in its block, by the DIB format's rules, and whether they
// fit inside the block. Drawing and saving read nothing of a block that does not pass.
//
// For every DIB the library makes this gives a 40-byte header, no colour masks, a colour table of
// 256 entries for 8-bit grey and none for 24-bit colour, and biSizeImage bytes of rows.
#pragma once

#include <windows.h>

#include <cstdint>

#include "image/global_block.h"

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

// A caller's DIB block, locked for a scope and checked against its size. code() is 0, 4 when the
// block cannot be locked, or 5 when it does not hold the DIB its header describes.
class LockedDib {
public:
    explicit LockedDib(HGLOBAL hDIB) : m_block(hDIB)
    {
        if (!m_block.get())
            m_nCode = 4;
        else if (!readDibLayout(m_block.get(), GlobalSize(hDIB), &m_layout))
            m_nCode = 5;
    }
    int code() const { return m_nCode; }
    const BYTE* data() const { return m_block.get(); }
    const DibLayout& layout() const { return m_layout; }

private:
    GlobalLockGuard m_block;
    DibLayout m_layout;
    int m_nCode = 0;
};

}  // namespace tormeli
