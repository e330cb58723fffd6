#include "image/frame_rows.h"

#include <cstring>

#include "image/converters.h"
#include "image/pixel_kernels.h"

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

namespace {

bool inRun(const LineRun& run, uint32_t t)
{
    return t >= run.t0 && (t - run.t0) % run.tStep == 0 && (t - run.t0) / run.tStep < run.nRows;
}

// Grey rows are copies of their lines: the runs of rows that take lines go to the row kernels in
// one call each. The converter's checks do not depend on the row, so the first row, which it
// converts, decides for all of them, as it would row by row. Two fields are woven in one pass as
// far as both reach; what one field has beyond the other is copied on its own.
void writeGreyRows(TORMELI_Card* pCard, const LinePlan& plan, const BYTE* pFrame,
                   uint64_t nFrameSize, BYTE* pTopRow, ptrdiff_t nRowStep)
{
    LineRun runs[2];
    int nRuns = lineRuns(plan, nFrameSize, runs);
    auto rowOf = [&](const LineRun& run, uint32_t k) {
        return pTopRow + ptrdiff_t(run.t0 + k * run.tStep) * nRowStep;
    };
    auto lineOf = [&](const LineRun& run, uint32_t k) { return pFrame + run.offset + k * run.lineStep; };
    if (nRuns > 0 &&
        noexp_TORMELI_convertYToGray008(pCard, rowOf(runs[0], 0), lineOf(runs[0], 0), LONG(plan.W)) != 0)
        nRuns = 0;
    const PixelKernels& kernels = activeKernels();
    uint32_t nWoven = 0;  // rows of each run that the weave writes (the first run's row 0 aside)
    if (nRuns == 2 && runs[0].t0 == 0 && runs[1].t0 == 1 && runs[0].tStep == 2 &&
        runs[1].tStep == 2 && runs[0].lineStep == runs[1].lineStep) {
        nWoven = runs[0].nRows < runs[1].nRows ? runs[0].nRows : runs[1].nRows;
        // Rows 1 .. 2 x nWoven - 1: the first field's line 0, the second field's line 1, ...
        kernels.pfnWeaveRows(rowOf(runs[1], 0), nRowStep, lineOf(runs[1], 0), lineOf(runs[0], 1),
                             ptrdiff_t(runs[0].lineStep), plan.W, 2 * nWoven - 1);
    }
    uint64_t nRowsWritten = 0;
    for (int r = 0; r < nRuns; ++r) {
        nRowsWritten += runs[r].nRows;
        uint32_t k0 = r == 0 ? 1 : 0;  // the converter wrote the first run's first row
        if (k0 < nWoven)
            k0 = nWoven;
        if (k0 < runs[r].nRows)
            kernels.pfnCopyRows(rowOf(runs[r], k0), ptrdiff_t(runs[r].tStep) * nRowStep,
                                lineOf(runs[r], k0), ptrdiff_t(runs[r].lineStep), plan.W,
                                runs[r].nRows - k0);
    }
    const size_t nPixelBytes = plan.W;
    if (nRowsWritten == plan.T && plan.S == nPixelBytes)
        return;  // no row without a line, no padding
    BYTE* pRow = pTopRow;
    for (uint32_t t = 0; t < plan.T; ++t, pRow += nRowStep) {
        bool bCopied = false;
        for (int r = 0; r < nRuns && !bCopied; ++r)
            bCopied = inRun(runs[r], t);
        if (!bCopied)
            std::memset(pRow, 0, nPixelBytes);
        std::memset(pRow + nPixelBytes, 0, size_t(plan.S) - nPixelBytes);
    }
}

}  // namespace

void writeFrameRows(TORMELI_Card* pCard, const LinePlan& plan, const BYTE* pFrame,
                    uint64_t nFrameSize, BYTE* pTopRow, ptrdiff_t nRowStep)
{
    if (plan.nPixelBytes == 1) {
        writeGreyRows(pCard, plan, pFrame, nFrameSize, pTopRow, nRowStep);
        return;
    }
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
