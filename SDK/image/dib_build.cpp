// TORMELI_ConvertPixels2DIB and the DIB building behind it and TORMELI_GetDIB.
#include "image/dib_build.h"

#include <cstring>
#include <memory>
#include <new>

#include "capture/window_rules.h"
#include "driver/error_state.h"
#include "image/frame_rows.h"
#include "image/global_block.h"
#include "image/line_plan.h"
#include "image/resize.h"
#include "tormeli.h"

namespace tormeli {

namespace {

constexpr LONG kPelsPerMeter = 5905;  // 150 dots per inch

void writeHeader(BYTE* pBlock, const LinePlan& plan, DWORD nColors)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = LONG(plan.W);
    header.biHeight = LONG(plan.H);  // positive: bottom-up rows
    header.biPlanes = 1;
    header.biBitCount = WORD(8 * plan.nPixelBytes);
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(plan.S * plan.H);
    header.biXPelsPerMeter = kPelsPerMeter;
    header.biYPelsPerMeter = kPelsPerMeter;
    header.biClrUsed = nColors;
    header.biClrImportant = nColors;
    std::memcpy(pBlock, &header, sizeof header);
    RGBQUAD* pTable = reinterpret_cast<RGBQUAD*>(pBlock + sizeof header);
    for (DWORD i = 0; i < nColors; ++i)
        pTable[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
}

}  // namespace

bool writePictureRows(TORMELI_Card* pCard, const LinePlan& plan, const BYTE* pFrame,
                      uint64_t nFrameSize, BYTE* pFirstRow, RowOrder order)
{
    const ptrdiff_t nStep = ptrdiff_t(plan.S);
    // Writes the plan's T target rows (its M field lines where it stretches) into the rows from
    // pFirst on, in the order asked for.
    auto writeRows = [&](BYTE* pFirst) {
        if (order == RowOrder::TopDown)
            writeFrameRows(pCard, plan, pFrame, nFrameSize, pFirst, nStep);
        else if (plan.T)
            writeFrameRows(pCard, plan, pFrame, nFrameSize,
                           pFirst + ptrdiff_t(plan.T - 1) * nStep, -nStep);
    };
    if (!plan.bStretch) {
        writeRows(pFirstRow);
        return true;
    }
    // The fields hold M lines: convert them into a block of the rows' stride and order, then
    // stretch that to the picture's H rows. The stretch maps rows alike counted from either end,
    // so both orders give the same picture.
    std::unique_ptr<BYTE[]> pTemp(new (std::nothrow) BYTE[size_t(plan.S) * plan.M]);
    if (!pTemp)
        return false;
    writeRows(pTemp.get());
    resizeRowsLinear(pTemp.get(), size_t(plan.S), plan.M, pFirstRow, size_t(plan.S), plan.H,
                     size_t(plan.W) * plan.nPixelBytes);
    zeroRowPadding(plan, pFirstRow, plan.H);
    return true;
}

int buildDib(TORMELI_Card* pCard, const BYTE* pFrame, uint64_t nFrameSize, HGLOBAL* phDIB)
{
    // One copy of the window for the whole call, so that a prepare call on another thread
    // cannot change the picture's shape half way.
    const TORMELI_Window wnd = windowByStandard(pCard->config);
    const LinePlan plan = planDibLines(pictureShapeOf(wnd));
    const DWORD nColors = plan.nPixelBytes == 1 ? 256 : 0;
    const uint64_t nBitsOffset = sizeof(BITMAPINFOHEADER) + 4 * uint64_t(nColors);
    const uint64_t nBlockBytes = nBitsOffset + plan.S * plan.H;

    *phDIB = nullptr;
    if (!planFits(plan, nBlockBytes))
        return TORMELI_Err_InvalidParameter;

    HGLOBAL hDIB = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(nBlockBytes));
    if (!hDIB) {
        storeLastSystemError();
        return TORMELI_Err_NoMemory;
    }
    bool bRowsWritten = false;
    {
        GlobalLockGuard block(hDIB);
        if (!block.get()) {
            storeLastSystemError();
            GlobalFree(hDIB);
            return TORMELI_Err_NoMemory;
        }
        writeHeader(block.get(), plan, nColors);
        bRowsWritten = writePictureRows(pCard, plan, pFrame, nFrameSize, block.get() + nBitsOffset,
                                        RowOrder::BottomUp);
    }
    if (!bRowsWritten) {
        GlobalFree(hDIB);
        return TORMELI_Err_NoMemory;
    }
    *phDIB = hDIB;
    return TORMELI_Err_Success;
}

}  // namespace tormeli

extern "C" int WINAPI TORMELI_ConvertPixels2DIB(HTORMELI pCard, const void* pFrame,
                                                DWORD nFrameSize, HGLOBAL* phDIB)
{
    using namespace tormeli;
    if (!pCard || !pFrame || !phDIB)
        return storeCardError(TORMELI_Err_InvalidParameter);
    return storeCardError(buildDib(pCard, static_cast<const BYTE*>(pFrame), nFrameSize, phDIB));
}
