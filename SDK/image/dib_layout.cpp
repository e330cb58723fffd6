#include "image/dib_layout.h"

#include <cstring>

namespace tormeli {

namespace {

constexpr uint64_t kInfoHeaderBytes = sizeof(BITMAPINFOHEADER);
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the DIB header is 40 bytes");

bool isUncompressed(DWORD biCompression)
{
    return biCompression == BI_RGB || biCompression == BI_BITFIELDS;
}

}  // namespace

bool readDibLayout(const BYTE* pBlock, SIZE_T nBlockBytes, DibLayout* pLayout)
{
    if (!pBlock || nBlockBytes < kInfoHeaderBytes)
        return false;
    DibLayout layout;
    BITMAPINFOHEADER& h = layout.header;
    std::memcpy(&h, pBlock, sizeof h);
    if (h.biSize < kInfoHeaderBytes || h.biWidth < 0 || h.biHeight == LONG(0x80000000))
        return false;
    layout.nHeaderBytes = h.biSize;
    layout.nHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;

    // A 40-byte header is followed by the three masks; longer headers hold them.
    if (h.biCompression == BI_BITFIELDS && h.biSize == kInfoHeaderBytes)
        layout.nMaskBytes = 12;

    // 8 bits or fewer per pixel: biClrUsed entries, or the full table when it is 0. More bits
    // per pixel: an optional table of biClrUsed entries.
    uint64_t nEntries = h.biClrUsed;
    if (nEntries == 0 && h.biBitCount >= 1 && h.biBitCount <= 8)
        nEntries = uint64_t(1) << h.biBitCount;
    layout.nTableBytes = 4 * nEntries;

    if (isUncompressed(h.biCompression)) {
        const uint64_t nStride = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
        if (nStride > nBlockBytes)  // also keeps the product below from wrapping
            return false;
        layout.nImageBytes = nStride * uint64_t(layout.nHeight);
    } else {
        if (h.biSizeImage == 0)
            return false;
        layout.nImageBytes = h.biSizeImage;
    }

    if (layout.totalBytes() > nBlockBytes)
        return false;
    *pLayout = layout;
    return true;
}

}  // namespace tormeli
