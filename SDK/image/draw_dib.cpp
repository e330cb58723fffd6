// TORMELI_DrawDIB: draws a DIB on a device context, at its own size or stretched.
#include <windows.h>

#include "driver/error_state.h"
#include "image/dib_layout.h"
#include "tormeli.h"

namespace tormeli {

namespace {

// Draws the locked DIB; 0 on success, else 255 with the failed call's Windows error stored.
int drawLockedDib(HDC hDC, const BYTE* pBlock, const DibLayout& layout, DWORD nX, DWORD nY,
                  DWORD nWidth, DWORD nHeight)
{
    // Coordinates and sizes are taken as unsigned 16-bit numbers; a size of 0 means the DIB's.
    const int x = LOWORD(nX);
    const int y = LOWORD(nY);
    const LONG nDibWidth = layout.header.biWidth;
    const LONG nDibHeight = layout.nHeight;
    int w = LOWORD(nWidth);
    int h = LOWORD(nHeight);
    const bool bStretch = (w != 0 && w != nDibWidth) || (h != 0 && h != nDibHeight);

    const void* pBits = pBlock + layout.bitsOffset();
    const auto* pInfo = reinterpret_cast<const BITMAPINFO*>(pBlock);
    if (!bStretch) {
        if (SetDIBitsToDevice(hDC, x, y, DWORD(nDibWidth), DWORD(nDibHeight), 0, 0, 0,
                              UINT(nDibHeight), pBits, pInfo, DIB_RGB_COLORS) == 0) {
            storeLastSystemError();
            return TORMELI_Err_Failed;
        }
        return TORMELI_Err_Success;
    }

    if (w == 0)
        w = LOWORD(nDibWidth);
    if (h == 0)
        h = LOWORD(nDibHeight);
    if (SetStretchBltMode(hDC, COLORONCOLOR) == 0) {
        storeLastSystemError();
        return TORMELI_Err_Failed;
    }
    const int nLines = StretchDIBits(hDC, x, y, w, h, 0, 0, nDibWidth, nDibHeight, pBits, pInfo,
                                     DIB_RGB_COLORS, SRCCOPY);
    if (nLines == 0 || nLines == int(GDI_ERROR)) {
        storeLastSystemError();
        return TORMELI_Err_Failed;
    }
    return TORMELI_Err_Success;
}

}  // namespace

}  // namespace tormeli

extern "C" int WINAPI TORMELI_DrawDIB(HDC hDC, HGLOBAL hDIB, DWORD nX, DWORD nY, DWORD nWidth,
                                      DWORD nHeight)
{
    using namespace tormeli;
    if (!hDIB || !hDC)
        return storeCardError(TORMELI_Err_InvalidParameter);
    const LockedDib dib(hDIB);
    if (dib.code())
        return storeCardError(dib.code());
    return storeCardError(drawLockedDib(hDC, dib.data(), dib.layout(), nX, nY, nWidth, nHeight));
}
