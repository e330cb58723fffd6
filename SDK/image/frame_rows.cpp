#include "image/frame_rows.h"

#include <cstring>

#include "image/converters.h"

namespace tormeli {

LineConverter lineConverterFor(const LinePlan& plan)
{
    switch (plan.nPixelBytes) {
    case 1:
        return noexp_TORMELI_convertYToGray008;
    case 3:
        return noexp_TORMELI_convertCbYCrYToBGR024;
    default:
        return noexp_TORMELI_convertCbYCrYToBGR032;
    }
}

PictureShape pictureShapeOf(const TORMELI_Window& wnd)
{
    return {wnd.nOutWidth, wnd.nOutHeight, wnd.nInHeight, wnd.bFrame != 0, wnd.b8Bit != 0};
}

bool planFits(const LinePlan& plan, uint64_t nBytes)
{
    constexpr uint64_t kMax = INT32_MAX;
    return plan.W <= kMax && plan.H <= kMax && nBytes <= kMax;
}

void writeFrameRows(TORMELI_Card* pCard, const LinePlan& plan, const BYTE* pFrame,
                    uint64_t nFrameSize, BYTE* pTopRow, ptrdiff_t nRowStep)
{
    const LineConverter convert = lineConverterFor(plan);
    const size_t nPixelBytes = size_t(plan.W) * plan.nPixelBytes;
    BYTE* pRow = pTopRow;
    for (uint32_t t = 0; t < plan.T; ++t, pRow += nRowStep) {
        uint64_t offset = 0;
        const bool bConverted = lineOfRow(plan, t, &offset) &&
                                lineInFrame(plan, offset, nFrameSize) &&
                                convert(pCard, pRow, pFrame + offset, LONG(plan.W)) == 0;
        if (!bConverted)
            std::memset(pRow, 0, nPixelBytes);
        std::memset(pRow + nPixelBytes, 0, size_t(plan.S) - nPixelBytes);
    }
}

void zeroRowPadding(const LinePlan& plan, BYTE* pFirstRow, uint32_t nRows)
{
    const size_t nPixelBytes = size_t(plan.W) * plan.nPixelBytes;
    for (uint32_t i = 0; i < nRows; ++i)
        std::memset(pFirstRow + size_t(i) * plan.S + nPixelBytes, 0, size_t(plan.S) - nPixelBytes);
}

}  // namespace tormeli
